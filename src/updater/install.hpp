#pragma once
// Installing a verified package: the app is one executable file, replaced whole and atomically (files::write_atomic:
// the new file is written beside it, flushed and renamed over it), then started again. An install that the user cannot
// write (one placed by the system's package manager) is refused before anything is touched.
#include <filesystem>
#include <string_view>

#include "support/error.hpp"

namespace pelko::updater {

// The running app's executable.
std::filesystem::path installed_executable();

// Succeeds when the file and its folder can be replaced by this user.
Status check_writable(const std::filesystem::path& target);

// Puts the (already verified) package in place of the target, executable.
Status replace_executable(std::string_view package, const std::filesystem::path& target);

// Ends this process by starting the executable in its place. Returns only on failure.
Error restart_into(const std::filesystem::path& executable);

}  // namespace pelko::updater
