#pragma once
// The one way a failed system call becomes an Error: the system's own text for the errno value.
#include <cstring>

#include "support/error.hpp"

namespace pelko {

inline Error errno_error(int err) { return Error(std::strerror(err)); }

}  // namespace pelko
