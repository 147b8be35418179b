#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include "platform/this_process.hpp"

namespace pelko::platform {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void keep_freed_memory_for_reuse() {
  ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

void exit_now(int status) { ::_exit(status); }

}  // namespace pelko::platform
