#pragma once
#include <filesystem>

namespace pelko::seller {

// The "sessions" folder of the per-user data folder, where rental sessions and agent probes make their work
// folders; created when missing (a failed creation shows later, when a work folder cannot be made in it).
std::filesystem::path sessions_dir();

}  // namespace pelko::seller
