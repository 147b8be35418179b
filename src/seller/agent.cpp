/*
 * Dispatches each agent operation on the CliHandle variant. The Claude alternative is tested with
 * get_if and everything else is taken as a Codex session, so each function's two branches cover
 * both alternatives. Starting picks the kind from AgentStart and moves its fields into the
 * matching CLI's start call. Delivering, interrupting, the exit check and stopping all need a
 * handle that start_agent made.
 */
#include "seller/agent.hpp"

#include "bridge/server.hpp"
#include "support/try.hpp"

namespace pelko::seller {

std::optional<AgentKind> agent_kind(const std::string& provider_code) {
  if (provider_code == "claude-code") return AgentKind::Claude;
  if (provider_code == "codex-cli") return AgentKind::Codex;
  return std::nullopt;
}

Result<cli::codex::CodexSession> start_codex(AgentStart start) {
  PELKO_TRY(auto exe, bridge::exe_path());
  // The Codex home is made in the codex subfolder of the session's home. An error from make, like
  // one from exe_path above, returns from start_codex through PELKO_TRY before any session exists.
  PELKO_TRY(auto home, cli::codex::RentalHome::make(start.home / "codex", cli::codex::seller_home()));
  return cli::codex::new_session(std::move(start.agent_path), std::move(start.work_folder), std::move(exe),
                                 std::move(start.pipe_name), std::move(start.token), std::move(start.system_prompt),
                                 std::move(start.quota_patterns), std::nullopt, std::move(start.events),
                                 std::move(home));
}

Result<CliHandle> start_agent(boost::asio::any_io_executor ex, AgentStart start) {
  if (start.kind == AgentKind::Codex) {
    PELKO_TRY(auto session, start_codex(std::move(start)));
    return CliHandle(std::move(session));
  }
  // Claude gets the MCP config and a cache folder under the session home; pipe_name and token are
  // not used on this path.
  cli::claude::StartArgs args{std::move(start.agent_path),     std::move(start.work_folder),
                              std::move(start.mcp_config),     std::move(start.system_prompt),
                              std::move(start.quota_patterns), std::nullopt,
                              std::move(start.events),         start.home / "cache"};
  PELKO_TRY(auto process, cli::claude::spawn(std::move(ex), std::move(args)));
  return CliHandle(std::move(process));
}

boost::asio::awaitable<Status> deliver_turn(CliHandle& agent, std::string turn_id, std::string text,
                                            std::vector<cli::PromptImage> images) {
  if (auto* claude = std::get_if<cli::claude::ClaudeProcess>(&agent)) {
    co_return co_await cli::claude::send_turn(*claude, std::move(turn_id), std::move(text), std::move(images));
  }
  co_return co_await cli::codex::run_turn(std::get<cli::codex::CodexSession>(agent), std::move(turn_id),
                                          std::move(text), std::move(images));
}

boost::asio::awaitable<void> interrupt(CliHandle& agent) {
  if (auto* claude = std::get_if<cli::claude::ClaudeProcess>(&agent)) {
    co_await cli::claude::interrupt(*claude);
  } else {
    co_await cli::codex::interrupt(std::get<cli::codex::CodexSession>(agent));
  }
}

boost::asio::awaitable<bool> has_exited(CliHandle& agent) {
  auto* claude = std::get_if<cli::claude::ClaudeProcess>(&agent);
  // A Codex session never counts as exited, so on_turn keeps it across turns.
  if (!claude) co_return false;
  auto locked = co_await claude->child->lock();
  auto& current = *locked;
  // An empty child slot counts as ended, as does a child whose try_wait already holds an exit
  // status.
  co_return !current || current->child.try_wait().has_value();
}

boost::asio::awaitable<void> stop_agent(CliHandle& agent) {
  if (auto* claude = std::get_if<cli::claude::ClaudeProcess>(&agent)) {
    co_await cli::claude::finish(*claude);
  } else {
    co_await cli::codex::finish(std::get<cli::codex::CodexSession>(agent));
  }
}

}  // namespace pelko::seller
