#include <unistd.h>

#include <cerrno>

#include "platform/replace_process.hpp"
#include "platform/this_process.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform {

Error replace_process(const std::string& path) {
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // The new program starts with the ending signals deliverable, whichever thread restarts.
  const EndingSignalsUnblocked for_the_new_program;
  ::execv(path.c_str(), argv);
  return errno_error(errno);
}

}  // namespace pelko::platform
