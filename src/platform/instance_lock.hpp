#pragma once
// An exclusive, process-lifetime lock on a file: held while the process runs, released by the system when it ends
// (a crash included). The descriptor is close-on-exec so no child process keeps it.
#include <filesystem>

#include "support/error.hpp"

namespace pelko::platform {

// The detail of the error when another process holds the lock.
struct LockBusy {};

// Opens (creating, never truncating) the file and takes the lock without waiting. On success the descriptor is
// kept open for the rest of the process. An error when the file cannot be opened, or, with a LockBusy detail, when
// another process holds the lock.
Status hold_instance_lock(const std::filesystem::path& file);

}  // namespace pelko::platform
