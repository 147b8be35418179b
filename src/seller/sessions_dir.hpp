#pragma once
#include <filesystem>

namespace pelko::seller {

// The "sessions" folder of the per-user data folder, where rental sessions and agent probes make their work
// folders; created when missing (a failed creation shows later, when a work folder cannot be made in it).
std::filesystem::path sessions_dir();

// The "agent-homes" folder beside it, where each rental session and agent probe keeps what its agent writes for
// itself (Codex's own home, Claude Code's cache), one folder of mode 0700 each, removed with the session; created
// when missing.
std::filesystem::path agent_homes_dir();

// Removes what sessions and probes that a crash ended left in both folders (their work folders with the bridge's
// token and the buyer's images, their agents' homes with the conversations). Called at start-up, once this is the
// only instance of the profile.
void sweep_leftovers();

}  // namespace pelko::seller
