#pragma once
// The user this process runs as, and the machine it runs on.
#include <sys/types.h>

#include <optional>
#include <string>

namespace pelko::platform {

// The effective user id: the owner that files and peers are checked against.
uid_t user_id();

// The home folder the account database gives the user (not $HOME), or none.
std::optional<std::string> account_home();

// The machine's hardware name as the kernel reports it ("x86_64", "aarch64").
std::string machine_name();

}  // namespace pelko::platform
