#pragma once
// The tools with which the remote agent changes the buyer's project: write_file, edit_file, move_path and
// delete_path. Every path passes the write gate (check_write_path); files keep their encoding and line-end style;
// `expected_sha256` guards against overwriting a version the agent has not read. Each runs on the calling
// (blocking) thread and never throws; on failure nothing is touched.
#include <filesystem>

#include "support/json.hpp"
#include "workspace/policy.hpp"
#include "workspace/tools/outcome.hpp"

namespace pelko::workspace::tools {

ToolOutcome write_file(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome edit_file(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome move_path(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);
ToolOutcome delete_path(const std::filesystem::path& root, const WorkspacePolicy& policy, const Json& args);

}  // namespace pelko::workspace::tools
