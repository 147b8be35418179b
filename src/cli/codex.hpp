#pragma once
// The Codex CLI adapter: one "exec" run per turn with JSON-lines output, the workspace MCP server given as
// configuration overrides, the turn's images as files in the work folder and the prompt on standard input. The
// thread id of the first run is kept and later runs resume it. An interrupt kills the running turn.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/events.hpp"
#include "cli/process.hpp"
#include "cli/prompt.hpp"
#include "support/error.hpp"

namespace pelko::cli::codex {

struct ThreadCell {
  std::mutex m;
  std::optional<std::string> id;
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
};

CodexSession new_session(std::string agent_path, std::filesystem::path work_folder, std::string bridge_exe,
                         std::string pipe_name, std::string token, std::string system_prompt,
                         std::vector<std::string> quota_patterns, std::optional<std::string> model, EventSender events);

// Starts the turn's run and writes its prompt; does not wait for the turn to end. The run's events go to the
// session's queue.
boost::asio::awaitable<Status> run_turn(CodexSession& session, std::string turn_id, std::string text,
                                        std::vector<PromptImage> images);

// Maps one output line to events (exposed for tests). Sets `terminal` when a turn end was produced.
std::vector<CliEvent> map_line(const Json& line, const std::string& turn_id,
                               const std::vector<std::string>& quota_patterns, bool& terminal,
                               std::optional<std::string>& thread_id);

// A name for a turn's image file; the turn id is used only when it is a plain token.
std::string image_file_name(const std::string& turn_id, std::size_t index, const std::string& media_type);

// Interrupting a Codex agent kills its running turn.
boost::asio::awaitable<void> interrupt(CodexSession& agent);

}  // namespace pelko::cli::codex
