#pragma once
// The values one seller session owns for its whole life. Only the session's own task touches them.
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/server.hpp"
#include "cli/events.hpp"
#include "gateway/handle.hpp"
#include "lib/app_handle.hpp"
#include "noise/channel.hpp"
#include "seller/agent.hpp"
#include "seller/runtime.hpp"

namespace pelko::seller {

// How much of each text a new agent is told of the session so far; the session keeps no more than that, so a
// buyer's huge prompts or a long answer cost the seller no memory beyond the turn that carries them.
inline constexpr std::size_t kReplayUserChars = 800;
inline constexpr std::size_t kReplayAiChars = 1200;
inline constexpr std::size_t kPreambleChars = 16000;

struct TurnRecord {
  std::string user;  // the start of the buyer's text as received (kReplayUserChars characters)
  std::string ai;    // the start of the agent's latest answer in that turn (kReplayAiChars characters)
};

inline constexpr std::size_t kHistoryLimit = 20;

// Records a turn of the buyer's, keeping only what a restart replays; the oldest record goes past the limit.
void remember_turn(std::deque<TurnRecord>& history, std::string_view user_text);
// Records the agent's latest answer in the last turn, keeping only what a restart replays.
void remember_answer(std::deque<TurnRecord>& history, std::string_view answer);
// A handoff as the session keeps it until a new agent takes it: the part the preamble can hold.
std::optional<std::string> kept_handoff(std::optional<std::string> handoff);

// A tool call sent to the buyer and not answered yet. It is sent again when the relay becomes secure after a
// reconnection: a call or its result that crossed the relay while one side was away is gone, and the buyer
// answers a call id it has already served from its result cache, so the tool never runs twice.
struct WaitingCall {
  std::string tool;
  Json args;
  runtime::OneShotSender<bridge::ToolReply> reply;
};

struct Session {
  std::shared_ptr<lib::AppHandle> app;
  gateway::GatewayHandle gateway;

  std::string session_id;
  std::string order_no;
  std::string ends_at;
  InstallRecord install;
  AgentKind kind = AgentKind::Claude;
  std::vector<std::string> quota_patterns;
  std::filesystem::path work_folder;
  std::filesystem::path agent_home;  // in agent_homes_dir(), removed with the work folder
  bridge::BridgeServer bridge;
  std::filesystem::path mcp_config;
  runtime::Sender<Json> relay_out;
  runtime::Sender<noise::CloseSignal> relay_close;

  cli::EventSender agent_events;  // kept, so the agent-event queue stays open for the whole session
  std::optional<CliHandle> agent;
  std::map<std::string, WaitingCall> pending_calls;  // by call id
  std::optional<std::string> pending_handoff;
  std::deque<TurnRecord> history;
  std::string peer_os = "Linux";
  bool secure_once = false;
  bool limited = false;
};

// The loop's inbox: one item from any of its four sources.
struct StopRequested {
  std::string reason;
};
struct ControlClosed {};
struct FromRelay {
  noise::RelayEvent event;
};
struct RelayEnded {};
struct FromBridge {
  bridge::BridgeCall call;
};
struct BridgeEnded {};
struct FromAgent {
  cli::CliEvent event;
};
using SessionInput =
    std::variant<StopRequested, ControlClosed, FromRelay, RelayEnded, FromBridge, BridgeEnded, FromAgent>;

// Serves the session until something ends it; returns the end reason.
boost::asio::awaitable<std::string> run_loop(Session& s, runtime::Receiver<SessionInput> inbox);

// What a new agent is told of the session so far: the pending handoff (taken) and, after a restart, the last six
// turns.
std::string build_preamble(std::optional<std::string>& pending_handoff, const std::deque<TurnRecord>& history);
// The turn text a new agent gets: the preamble wrapped around the text, unless the text already carries context.
std::string with_preamble(const std::string& preamble, const std::string& text);

}  // namespace pelko::seller
