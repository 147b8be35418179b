#pragma once
// Replacing the running program by another (a restart into an updated executable).
#include <string>

#include "support/error.hpp"

namespace pelko::platform {

// Replaces this process with the program at `path`, started without arguments, keeping the process id, the
// environment and the descriptors not closed on exec. Returns only when that fails, with the system's error.
Error replace_process(const std::string& path);

}  // namespace pelko::platform
