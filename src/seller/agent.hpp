#pragma once
// The running agent of a seller session or a probe, whichever kind it is: starting it, handing it a turn,
// interrupting it, noticing that it has gone, and stopping it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/claude.hpp"
#include "cli/codex.hpp"
#include "support/error.hpp"

namespace pelko::seller {

enum class AgentKind { Claude, Codex };

// "claude-code" or "codex-cli", compared exactly.
std::optional<AgentKind> agent_kind(const std::string& provider_code);

using CliHandle = std::variant<cli::claude::ClaudeProcess, cli::codex::CodexSession>;

struct AgentStart {
  AgentKind kind = AgentKind::Claude;
  std::string agent_path;
  std::filesystem::path work_folder;
  std::filesystem::path mcp_config;  // Claude only
  std::string pipe_name;             // Codex only
  std::string token;                 // Codex only
  std::vector<std::string> quota_patterns;
  std::string system_prompt;
  cli::EventSender events;
  // The session's folder in agent_homes_dir(), made by the session: Codex's home of its own, Claude Code's cache.
  std::filesystem::path home;
};

// Starts a Codex session in a home of its own, made in the start's folder: the bridge executable comes from
// bridge::exe_path; its failure, or a home that cannot be made (the seller's config.toml does not parse), fails the
// start.
Result<cli::codex::CodexSession> start_codex(AgentStart start);

// Starts the agent of the start's kind.
Result<CliHandle> start_agent(boost::asio::any_io_executor ex, AgentStart start);

// Hands one turn to the agent.
boost::asio::awaitable<Status> deliver_turn(CliHandle& agent, std::string turn_id, std::string text,
                                            std::vector<cli::PromptImage> images);

// Interrupts the agent's current turn; failures are ignored.
boost::asio::awaitable<void> interrupt(CliHandle& agent);

// True when a long-lived agent process has ended (a Codex session has none between turns: never).
boost::asio::awaitable<bool> has_exited(CliHandle& agent);

// Ends the agent (Claude: its process, as it ends on its own, else killed; Codex: the running turn is killed, then
// its home goes) and waits until it has gone.
boost::asio::awaitable<void> stop_agent(CliHandle& agent);

}  // namespace pelko::seller
