#pragma once
// Installing a verified package: the app is one executable file, replaced whole and atomically (the new file is
// written beside it and renamed over it), then started again. An install that the user cannot write (one placed
// by the system's package manager) is refused before anything is touched.
#include <filesystem>

#include "support/error.hpp"

namespace pelko::updater {

// The running app's executable.
std::filesystem::path installed_executable();

// Succeeds when the file and its folder can be replaced by this user.
Status check_writable(const std::filesystem::path& target);

// Moves the (already verified) package file over the target: executable bits, flushed, renamed, folder flushed.
// The package must lie in the target's folder.
Status replace_executable(const std::filesystem::path& package, const std::filesystem::path& target);

// Ends this process by starting the executable in its place. Returns only on failure.
Error restart_into(const std::filesystem::path& executable);

}  // namespace pelko::updater
