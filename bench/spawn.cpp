// The cost of starting a child process through platform::Child::spawn beside glibc's posix_spawn, from a process
// that looks like the app: a runtime's threads running and a heap of the given size in use (a fork copies the page
// tables of all of it). For bench/spawn.sh.
//   bench_spawn <heap MiB> <rounds> <parallel starts>
//
// Sequential: each round starts `/bin/true` once through each side, in turns (ours, posix_spawn, ours, ...), and
// waits for it to exit; the time of the start call alone and of start to reaped exit are both kept. Parallel: the
// given number of threads each start 20 children at once, through one side and then the other, in turns, 9 times;
// the figure is the median wall time per child. Every child must exit with status 0 on both sides, or the run fails.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

using namespace pelko;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProgram = "/bin/true";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Times {
  double start = 0;  // the start call alone
  double total = 0;  // start to reaped exit
};

// Waits for the child to exit without reaping it (the handle reaps it when it goes) and checks its status.
void expect_clean_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) fail(std::string("waitid: ") + std::strerror(errno));
  if (info.si_code != CLD_EXITED || info.si_status != 0) fail("a child started by pelko did not exit with 0");
}

Times ours(const boost::asio::any_io_executor& ex) {
  platform::Command cmd;
  cmd.program = kProgram;
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Pipe;
  const auto t0 = Clock::now();
  auto child = platform::Child::spawn(ex, std::move(cmd));
  Times t;
  t.start = ms_since(t0);
  if (!child) fail("spawn: " + child.error().full());
  expect_clean_exit(child->pid());
  { platform::Child gone = std::move(*child); }
  t.total = ms_since(t0);
  return t;
}

Times reference() {
  // The same standard streams as ours, made inside the timing as ours are: /dev/null in, a pipe for each output.
  const auto t0 = Clock::now();
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {out[1], err[1]}) ::close(fd);
  Times t;
  t.start = ms_since(t0);
  for (int fd : {out[0], err[0]}) ::close(fd);
  if (rc != 0) fail(std::string("posix_spawn: ") + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid");
  t.total = ms_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a child started by posix_spawn did not exit with 0");
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() * 9 / 10];
}

// `threads` threads start 20 children each at the same moment and wait for them; the wall time per child.
template <class Start>
double parallel(int threads, Start start) {
  constexpr int kEach = 20;
  std::barrier sync(threads + 1);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      sync.arrive_and_wait();
      for (int n = 0; n < kEach; ++n) start();
    });
  const auto t0 = Clock::now();
  sync.arrive_and_wait();
  for (auto& t : pool) t.join();
  return ms_since(t0) / (threads * kEach);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <heap MiB> <rounds> <parallel starts>\n", argv[0]);
    return 2;
  }
  const std::size_t heap_mib = std::strtoul(argv[1], nullptr, 10);
  const int rounds = std::atoi(argv[2]);
  const int threads = std::atoi(argv[3]);

  runtime::Runtime rt(2, 2);
  // A heap in use: touched, so that its pages are mapped as the app's are.
  std::vector<std::vector<char>> heap;
  for (std::size_t i = 0; i < heap_mib; ++i) heap.emplace_back(1 << 20, static_cast<char>(i));

  const auto ex = rt.executor();
  for (int i = 0; i < 5; ++i) {  // warm-up: the spawner and the guard process start here
    ours(ex);
    reference();
  }
  std::vector<double> ours_start, ours_total, ref_start, ref_total;
  for (int i = 0; i < rounds; ++i) {
    const Times a = ours(ex);
    const Times b = reference();
    ours_start.push_back(a.start);
    ours_total.push_back(a.total);
    ref_start.push_back(b.start);
    ref_total.push_back(b.total);
  }
  std::vector<double> ours_par, ref_par;
  for (int i = 0; i < 9; ++i) {
    ours_par.push_back(parallel(threads, [&] { ours(ex); }));
    ref_par.push_back(parallel(threads, [] { reference(); }));
  }

  auto line = [](const char* what, double a, double b) {
    std::printf("  %-44s %9.3f ms %9.3f ms %7.2fx\n", what, a, b, a / b);
  };
  std::printf("heap %zu MiB, %d rounds        %27s %12s %8s\n", heap_mib, rounds, "pelko", "posix_spawn", "ratio");
  line("start call, median", median(ours_start), median(ref_start));
  line("start call, 90th percentile", p90(ours_start), p90(ref_start));
  line("start to reaped exit, median", median(ours_total), median(ref_total));
  line("start to reaped exit, 90th percentile", p90(ours_total), p90(ref_total));
  line(("start to exit, " + std::to_string(threads) + " threads at once, per child").c_str(), median(ours_par),
       median(ref_par));
  // For the script's goal check: the median start-to-exit ratio and the parallel ratio.
  std::printf("ratios %.3f %.3f\n", median(ours_total) / median(ref_total), median(ours_par) / median(ref_par));
  return 0;
}
