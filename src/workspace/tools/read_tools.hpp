#pragma once
// The tools with which the remote agent looks at the buyer's project: workspace_info, list_dir, glob, grep,
// read_file and get_diff. Each takes the canonical project root, the session's policy and the call's argument
// object, runs on the calling (blocking) thread, never throws, and touches nothing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "workspace/policy.hpp"
#include "workspace/tools/outcome.hpp"

namespace pelko::workspace::tools {

ToolOutcome workspace_info(const std::filesystem::path& root);
ToolOutcome list_dir(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome glob(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome grep(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome read_file(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);

// What get_diff needs of the session's checkpoint store: the paths that differ from the session's baseline, and
// the unified diff of chosen paths against it (staging the work tree first is the store's business).
struct DiffSource {
  // Relative "/"-separated paths changed since the baseline; `pathspec` (when given) limits them.
  std::function<Result<std::vector<std::string>>(const std::optional<std::string>& pathspec)> changed_paths;
  // The unified diff (3 lines of context, no colour) of exactly these paths against the baseline.
  std::function<Result<std::string>(const std::vector<std::string>& paths)> diff;
};

// The diff since the session's start, leaving out every file the deny globs cover (its content would hand the
// buyer's secrets to the agent): "(no changes since session start)" when nothing else differs,
// "DIFF_UNAVAILABLE: " and the error when the store fails; over 120000 bytes the text is cut on a character
// boundary.
ToolOutcome get_diff(const WorkspacePolicy& policy, const DiffSource& source, const Json& args);

}  // namespace pelko::workspace::tools
