#pragma once
// This process as a whole: how it meets a reader that has gone away, how it keeps freed memory for reuse, and how
// it ends without unwinding.

namespace pelko::platform {

// Writes to a pipe or socket whose reader has gone fail with EPIPE instead of killing the process: SIGPIPE is
// ignored by the whole process (a child started through Child gets the default back before its exec).
void ignore_broken_pipes();

// Memory freed by a finished large message (a megabyte of text, its reassembly buffer, its parsed value) stays in
// the allocator for the next one instead of going back to the system: blocks up to 8 MB come from the heap, never
// mapped on their own, and up to 32 MB free at the heap's top is kept. Without this, every large message touched
// fresh pages, and faulting them in cost more than encrypting the message.
void keep_freed_memory_for_reuse();

// Ends the process at once with `status`: no static destructors, no exit handlers, no buffered stream flushed. For
// a process whose threads are still running, after it has flushed what it must keep.
[[noreturn]] void exit_now(int status);

}  // namespace pelko::platform
