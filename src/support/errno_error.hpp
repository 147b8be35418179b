#pragma once
// The one way a failed system call becomes an Error: the system's own text for the errno value, with the number
// kept as a detail for callers that act on it (errno_of).
#include <cstring>

#include "support/error.hpp"

namespace pelko {

struct SystemErrno {
  int value = 0;
};

inline Error errno_error(int err) { return Error(std::strerror(err)).with_detail(SystemErrno{err}); }

// The errno value of an error made by errno_error (context added since included); 0 for any other error.
inline int errno_of(const Error& error) {
  const auto* number = error.detail<SystemErrno>();
  return number ? number->value : 0;
}

}  // namespace pelko
