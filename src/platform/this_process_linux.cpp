#include <signal.h>
#include <unistd.h>

#include "platform/this_process.hpp"

namespace pelko::platform {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void exit_now(int status) { ::_exit(status); }

}  // namespace pelko::platform
