#pragma once
// This process as a whole: how it meets a reader that has gone away, and how it ends without unwinding.

namespace pelko::platform {

// Writes to a pipe or socket whose reader has gone fail with EPIPE instead of killing the process: SIGPIPE is
// ignored by the whole process (a child started through Child gets the default back before its exec).
void ignore_broken_pipes();

// Ends the process at once with `status`: no static destructors, no exit handlers, no buffered stream flushed. For
// a process whose threads are still running, after it has flushed what it must keep.
[[noreturn]] void exit_now(int status);

}  // namespace pelko::platform
