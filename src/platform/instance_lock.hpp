#pragma once
// An exclusive, process-lifetime lock on a file: held while the process runs, released by the system when it ends
// (a crash included). The descriptor is close-on-exec so no child process keeps it.
#include <filesystem>

namespace pelko::platform {

// Opens (creating, never truncating) the file and takes the lock without waiting. On success the descriptor is
// kept open for the rest of the process and true is returned; false when another process holds it or the file
// cannot be opened.
bool hold_instance_lock(const std::filesystem::path& file);

}  // namespace pelko::platform
