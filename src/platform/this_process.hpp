#pragma once
// This process as a whole: how it meets a reader that has gone away, how it keeps freed memory for reuse, how the
// signals that end it reach it, and how it ends without unwinding.

namespace pelko::platform {

// Writes to a pipe or socket whose reader has gone fail with EPIPE instead of killing the process: SIGPIPE is
// ignored by the whole process (a child started through Child gets the default back before its exec).
void ignore_broken_pipes();

// Memory freed by a finished large message (a megabyte of text, its reassembly buffer, its parsed value) stays in
// the allocator for the next one instead of going back to the system: blocks up to 8 MB come from the heap, never
// mapped on their own, and up to 32 MB free at the heap's top is kept. Without this, every large message touched
// fresh pages, and faulting them in cost more than encrypting the message.
void keep_freed_memory_for_reuse();

// The signals that end the app (SIGTERM, SIGINT, SIGHUP) are no longer delivered to the calling thread, nor to the
// threads and programs it starts from now on; the process still takes them, on a thread that has them unblocked,
// with the handlers installed before. The window's thread calls it: the web engine starts its helper processes
// from there when it needs them, and one signalled while it starts up takes the engine down with it (ending the
// desktop session signals every process of the app at once). The helpers now end with the app instead.
void block_ending_signals_in_this_thread();

// While it lives, the calling thread's ending signals are unblocked, so that a program it starts (a browser, a file
// manager) gets them as any program of the session does.
class EndingSignalsUnblocked {
 public:
  EndingSignalsUnblocked();
  ~EndingSignalsUnblocked();
  EndingSignalsUnblocked(const EndingSignalsUnblocked&) = delete;
  EndingSignalsUnblocked& operator=(const EndingSignalsUnblocked&) = delete;

 private:
  unsigned long long before_ = 0;  // the thread's mask of these signals before, one bit per signal
};

// Ends the process at once with `status`: no static destructors, no exit handlers, no buffered stream flushed. For
// a process whose threads are still running, after it has flushed what it must keep.
[[noreturn]] void exit_now(int status);

}  // namespace pelko::platform
