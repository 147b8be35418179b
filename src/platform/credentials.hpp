#pragma once
// The desktop's store of small secrets, addressed by a service name and an entry name. Each call is one short
// blocking exchange with the store (an unlock prompt may hold it up), so callers keep it off the event threads.
#include <optional>
#include <string>

#include "support/error.hpp"

namespace pelko::platform::credentials {

// The value of one entry; absent when there is none, the store cannot be reached, or the value is not UTF-8.
std::optional<std::string> read(const std::string& service, const std::string& entry);

// Creates the entry or replaces its value. The error's text is the store's own description of what went wrong.
Status write(const std::string& service, const std::string& entry, const std::string& value);

// Removes the entry; a missing entry or an unreachable store is not an error.
void remove(const std::string& service, const std::string& entry);

}  // namespace pelko::platform::credentials
