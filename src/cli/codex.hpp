#pragma once
// The Codex CLI adapter: one "exec" run per turn with JSON-lines output, the workspace MCP server given as
// configuration overrides, the turn's images as files in the work folder and the prompt on standard input. The
// thread id of the first run is kept and later runs resume it. An interrupt kills the running turn.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/codex_home.hpp"
#include "cli/events.hpp"
#include "cli/process.hpp"
#include "cli/prompt.hpp"
#include "support/error.hpp"

namespace pelko::cli::codex {

// Token counts as Codex reports them at the end of a turn.
struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

struct ThreadCell {
  std::mutex m;
  std::optional<std::string> id;
  // The totals Codex last reported for a thread ("exec resume" reports the whole thread's usage), and whose.
  std::optional<std::string> totals_of;
  Usage totals;
};

// What one run's reader knows between lines.
struct RunState {
  bool terminal = false;                 // a turn end was produced
  std::optional<std::string> thread_id;  // the thread the run announced
  std::optional<std::string> error;      // the last "error" line's message, for the "turn.failed" that follows it
};

// Set when the session stops its running turn on purpose (an interrupt, or a newer turn taking its place), so the
// run's end is reported as a stop and not as the agent's failure.
struct RunStop {
  std::atomic<bool> stopped{false};
  std::atomic<bool> replaced{false};
};

struct CodexSession {
  std::string agent_path;
  std::filesystem::path work_folder;
  std::string bridge_exe;
  std::string pipe_name;
  std::string token;
  std::string system_prompt;
  std::vector<std::string> quota_patterns;
  std::optional<std::string> model;
  std::shared_ptr<ThreadCell> thread_id;
  process::ChildSlot child;
  EventSender events;
  bool first_turn = true;
  // The image files of the last turn: a run reads them as it starts, and the next turn removes them, so a session's
  // folder holds one turn's images at most.
  std::vector<std::filesystem::path> image_files;
  std::shared_ptr<RunStop> run_stop;  // the running turn's
  // The session's own Codex home (HOME and CODEX_HOME of every run); removed by finish().
  std::shared_ptr<RentalHome> home;
};

// The features switched off on every run: the agent's own tools that act on the seller's machine or accounts
// (commands, sub-agents, goals, local images, code execution, memories, connectors, browsers and the clock's sleep
// tool). The workspace
// tools come through the bridge only; a tool that still shows up ends the session at run time.
std::span<const std::string_view> disabled_features();

// The sign-in variables a run gets from the app's environment besides the common ones.
std::span<const std::string_view> sign_in_env();

// The environment of a run: the app's allowed variables and sign-in variables, with HOME, CODEX_HOME and the XDG
// base folders inside the rental's home, so that Codex reads nothing of the seller's but what the home holds.
void apply_env(platform::Command& cmd, const RentalHome& home);

// The arguments of a run after the program: the fixed options, the model, the images and, on a known thread,
// "resume" and its id; "-" last.
std::vector<std::string> arguments(const CodexSession& session, const std::vector<std::filesystem::path>& images,
                                   const std::optional<std::string>& resume);

CodexSession new_session(std::string agent_path, std::filesystem::path work_folder, std::string bridge_exe,
                         std::string pipe_name, std::string token, std::string system_prompt,
                         std::vector<std::string> quota_patterns, std::optional<std::string> model, EventSender events,
                         std::shared_ptr<RentalHome> home);

// Starts the turn's run and writes its prompt; does not wait for the turn to end. The run's events go to the
// session's queue.
boost::asio::awaitable<Status> run_turn(CodexSession& session, std::string turn_id, std::string text,
                                        std::vector<PromptImage> images);

// Maps one output line to events (exposed for tests). An "error" line is kept in the state for the "turn.failed"
// line Codex writes after it, so one failure is one failed turn; a completed turn carries the totals as reported.
std::vector<CliEvent> map_line(const Json& line, const std::string& turn_id,
                               const std::vector<std::string>& quota_patterns, RunState& state);

// Turns the totals a completed run reported for `thread` into that turn's own usage: the difference from the
// thread's last totals, from zero for a thread not seen before. The cell keeps the new totals.
void turn_usage(ThreadCell& cell, const std::optional<std::string>& thread, TurnCompleted& done);

// The reason a run that ended without a turn end gives on its standard error: the text without Codex's start-up
// notices ("WARNING: …" and the lines under it).
std::string failure_text(std::string_view stderr_text);

// A name for a turn's image file; the turn id is used only when it is a plain token.
std::string image_file_name(const std::string& turn_id, std::size_t index, const std::string& media_type);

// Interrupting a Codex agent kills its running turn.
boost::asio::awaitable<void> interrupt(CodexSession& agent);

// Ends the session's Codex: kills the running turn, gives a refreshed sign-in back and removes the home.
boost::asio::awaitable<void> finish(CodexSession& agent);

}  // namespace pelko::cli::codex
