#pragma once
// Where per-user application data lives on this system.
#include <filesystem>
#include <optional>
#include <string>

namespace pelko::platform {

// The user's base folder for application data (XDG data home), or none when it cannot be worked out.
std::optional<std::filesystem::path> user_data_base();

// The base to fall back on when there is no user data folder: the system's temporary folder.
std::filesystem::path temp_base();

// Creates the folder and its missing parents; the folder itself is made private to the user (0700). A failure is
// reported as false; nothing else happens.
bool create_private_dir(const std::filesystem::path& dir);

// Creates the folder when missing and checks that a file can be made in it (a read-only mount, missing rights or
// a file in the way all fail here). The system's description of the problem, or nothing when it is writable.
std::optional<std::string> writable_dir_problem(const std::filesystem::path& dir);

// The per-user runtime folder for sockets (XDG runtime dir), or none.
std::optional<std::filesystem::path> user_runtime_base();

}  // namespace pelko::platform
