#pragma once
// The tools with which the remote agent looks at the buyer's project: workspace_info, list_dir, glob, grep,
// read_file and get_diff. Each takes the canonical project root, the session's policy and the call's argument
// object, runs on the calling (blocking) thread, never throws, and touches nothing.
#include <filesystem>
#include <string_view>

#include "support/json.hpp"
#include "workspace/checkpoint.hpp"
#include "workspace/policy.hpp"
#include "workspace/tools/outcome.hpp"

namespace pelko::workspace::tools {

ToolOutcome workspace_info(const std::filesystem::path& root);
ToolOutcome list_dir(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome glob(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome grep(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome read_file(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);

// The diff since the session's start (its baseline checkpoint), leaving out every file the deny globs cover (its
// content would hand the buyer's secrets to the agent): "(no changes since session start)" when nothing else
// differs, "DIFF_UNAVAILABLE: " and the error when the store fails; over 120000 bytes the text is cut on a
// character boundary. `path`, when a text, limits the diff as a git pathspec.
ToolOutcome get_diff(const WorkspacePolicy& policy, const checkpoint::CheckpointStore& store, std::string_view baseline,
                     const Json& args);

}  // namespace pelko::workspace::tools
