#pragma once
// The Claude Code adapter: one agent process per agent start, fed one JSON line per turn on its standard input,
// its streamed JSON output turned into agent events, its standard error kept (the last 4000 bytes) to explain an
// end. The agent reaches only the workspace tools, through the MCP configuration of the work folder.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/events.hpp"
#include "cli/process.hpp"
#include "cli/prompt.hpp"
#include "support/error.hpp"

namespace pelko::cli::claude {

// The id of the turn last handed to the agent; events carry it.
struct TurnCell {
  std::mutex m;
  std::string id;
  std::string get() {
    std::lock_guard l(m);
    return id;
  }
  void set(std::string v) {
    std::lock_guard l(m);
    id = std::move(v);
  }
};

struct ClaudeProcess {
  // The agent until it has exited: dropping the process object kills it and all it started. Its exit is watched
  // by its process, so the slot is empty (and the agent reaped) once it has gone.
  process::ChildSlot child;
  std::shared_ptr<platform::Pipe> stdin;
  std::shared_ptr<TurnCell> current_turn;
};

struct StartArgs {
  std::string agent_path;
  std::filesystem::path work_folder;
  std::filesystem::path mcp_config;
  std::string system_prompt;
  std::vector<std::string> quota_patterns;
  std::optional<std::string> model;
  EventSender events;
  // The session's own cache folder (its XDG_CACHE_HOME), where the agent keeps its per-session files (the MCP
  // servers' logs); the session removes it at its end.
  std::filesystem::path cache_dir;
};

// The agent's arguments after the program.
std::vector<std::string> arguments(const StartArgs& args);

// The sign-in variables the agent gets from the app's environment besides the common ones: an API key, a token
// from "claude setup-token", and a gateway's address and token.
std::span<const std::string_view> sign_in_env();

// The agent's environment: the allowed and sign-in variables, its cache in the session's folder, and no usage
// events of the CLI's kept on the seller's disk (it queues those it could not send in its configuration folder).
void apply_env(platform::Command& cmd, const StartArgs& args);

// The turn's share of a cost the agent reports as its process's running total (`total_cost_usd` of each result);
// `seen` is the total reported so far and becomes this one. A total below the last counts whole.
double turn_cost(double total, double& seen);

// Starts the agent, its two reader tasks and the watch of its exit on `ex`.
Result<ClaudeProcess> spawn(boost::asio::any_io_executor ex, StartArgs args);

// The input line of a turn (with its line feed).
std::string turn_line(const std::string& text, const std::vector<PromptImage>& images);

// Hands a turn to the agent. Callers send turns and interrupts one at a time.
boost::asio::awaitable<Status> send_turn(ClaudeProcess& agent, std::string turn_id, std::string text,
                                         std::vector<PromptImage> images);

// Asks the agent to stop its current turn; failures are ignored.
boost::asio::awaitable<void> interrupt(ClaudeProcess& agent);

// Ends the agent: its input is closed, on which it ends the way it ends on its own (removing the files it keeps for
// the running process in its configuration folder: its session record and lock); one that has not ended within
// `kFinishLimit` is killed with all it started.
inline constexpr std::chrono::milliseconds kFinishLimit{5000};
boost::asio::awaitable<void> finish(ClaudeProcess& agent);

// Maps one output line to events (exposed for tests); `model` is the reader's model slot.
std::vector<CliEvent> map_line(const Json& line, const std::string& turn_id, std::optional<std::string>& model,
                               const std::vector<std::string>& quota_patterns);

inline constexpr std::size_t kMaxOutputLine = 4194304;
inline constexpr std::size_t kStderrTail = 4000;

}  // namespace pelko::cli::claude
