#pragma once
// The user this process runs as.
#include <sys/types.h>

#include <optional>
#include <string>

namespace pelko::platform {

// The effective user id: the owner that files and peers are checked against.
uid_t user_id();

// The home folder the account database gives the user (not $HOME), or none.
std::optional<std::string> account_home();

}  // namespace pelko::platform
