/*
 * Sets process-wide behaviour through libc and POSIX calls: the SIGPIPE disposition, the malloc
 * thresholds, and per-thread masks of the three ending signals, which EndingSignalsUnblocked saves
 * and restores.
 */
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/this_process.hpp"

namespace pelko::platform {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void keep_freed_memory_for_reuse() {
  ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t ending_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : kEndingSignals) ::sigaddset(&set, signal);
  return set;
}

}  // namespace

void block_ending_signals_in_this_thread() {
  const sigset_t set = ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

EndingSignalsUnblocked::EndingSignalsUnblocked() {
  const sigset_t set = ending_signals();
  sigset_t old;
  ::pthread_sigmask(SIG_UNBLOCK, &set, &old);
  // Records which of the three were blocked before, one bit per signal number; the numbers on
  // Linux (SIGHUP 1, SIGINT 2, SIGTERM 15) all fit in 64 bits.
  for (int signal : kEndingSignals)
    if (::sigismember(&old, signal) == 1) before_ |= 1ULL << signal;
}

// Blocks again only what was blocked before: with only SIGTERM blocked earlier, before_ is 1<<15,
// so SIGINT and SIGHUP stay unblocked; SIG_BLOCK only adds to the mask.
EndingSignalsUnblocked::~EndingSignalsUnblocked() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : kEndingSignals)
    if (before_ & (1ULL << signal)) ::sigaddset(&set, signal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void exit_now(int status) { ::_exit(status); }

}  // namespace pelko::platform
