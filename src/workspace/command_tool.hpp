#pragma once
// The agent's shell: run_command runs one command line with bash in the buyer's project, under the session's
// command policy and the user's approval, without the app's secret-looking environment variables, in a process
// group of its own that is killed whole at the time-out and once the shell has exited (so a background child
// neither hangs the call nor outlives it). Every output line goes to the page as it comes; the agent gets the exit
// code and the collected output at the end. A line longer than the output buffer's limit reaches both cut to its
// first 20000 and last 30000 characters around the cut marker, never dropped. The page gets the output lines gathered:
// one event per command at most every 50 ms, holding at most the 400 newest lines (and 256 KiB) waiting; older waiting
// lines give way to a line saying how many were left out, so a flood of output slows neither the command nor the
// window.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "support/json.hpp"
#include "workspace/session.hpp"
#include "workspace/tools/outcome.hpp"

namespace pelko::workspace {

// Emits "command_output": {callId, line} for one line, {callId, lines} for several (oldest first).
void emit_command_output(const std::shared_ptr<lib::AppHandle>& app, std::string_view call_id,
                         const std::vector<std::string>& lines);

namespace tools {

inline constexpr std::string_view kDeniedByUser = "DENIED_BY_USER: the user declined this command";
inline constexpr std::size_t kOutputBufferLimit = 1000000;

// `timeout_s` when a non-negative integer, kept within 5..600; otherwise 300.
std::chrono::seconds command_timeout(const Json& args);

// True for a variable the command must not see: names holding a secret-looking word, and the shell start-up files.
bool withheld_variable(std::string_view name);

// How the git a command line starts is set up: as the user's own (a line the user approved, or any line in Auto), or
// as SafeAuto's check read the repository (a line that runs unasked because SafeAuto judged it).
enum class GitSettings { Users, AsJudged };

// The process of one command line: bash without profile or rc files, stdin from /dev/null, both outputs piped,
// the environment without withheld variables, and every git it starts told to ignore bare repositories that are
// not named explicitly (a repository planted in the project never runs its configuration) and to leave the index as
// it is; with AsJudged, git runs in the environment of SafeAuto's check (workspace/git_rules.hpp).
platform::Command shell_command(const std::string& command, const std::filesystem::path& cwd,
                                GitSettings git = GitSettings::Users);

// 60001 bytes or more: the first 20000 characters, the cut marker and the last 30000 characters.
std::string cut_command_output(std::string output);

// The whole tool for one call: classify, ask, checkpoint, run, collect, journal.
boost::asio::awaitable<ToolOutcome> run_command(std::shared_ptr<BuyerSession> session, std::string call_id, Json args);

}  // namespace tools
}  // namespace pelko::workspace
