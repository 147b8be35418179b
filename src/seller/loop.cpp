/*
 * Runs one seller session's event loop. run_loop takes merged inputs from a single inbox (stop
 * requests, relay events and messages, bridge tool calls, agent events) and hands each to a
 * handler; any end reason a handler returns ends the loop. Buyer turns start or restart the agent
 * lazily, prefixing the first turn of a fresh agent with a preamble built from any handoff and the
 * recent history. Tool calls from the bridge go to the buyer and wait in pending_calls until a
 * result with the same id arrives. remember_turn, build_preamble and with_preamble keep the replay
 * history bounded and the preamble short.
 */
#include "bridge/catalogue.hpp"
#include "cli/prompt.hpp"
#include "noise/messages.hpp"
#include "seller/events.hpp"
#include "seller/session_state.hpp"
#include "support/log.hpp"

namespace pelko::seller {
namespace asio = boost::asio;

namespace {

// Notice texts shown to the buyer; the start-failure one has the error's text appended to it.
constexpr char kForbiddenNotice[] = "Phiên bị dừng vì CLI cố dùng công cụ không được phép.";
constexpr char kStartFailedNotice[] = "Máy người cho thuê không khởi chạy được CLI: ";

void status(Session& s, const char* state) {
  emit_session_event(*s.app, "status", Json{{"sessionId", s.session_id}, {"state", state}});
}

void to_buyer(Session& s, Json message) { s.relay_out.send(std::move(message)); }

std::optional<std::string> on_relay(Session& s, noise::RelayEvent& event) {
  if (std::holds_alternative<noise::RelayEvent::Secure>(event.v)) {
    // secure_once is read before it is set, so the first Secure reports active and every later one
    // reports resumed.
    const bool resumed = s.secure_once;
    send_session_event(s.gateway, s.session_id, resumed ? "resumed" : "active", Json::object());
    s.secure_once = true;
    to_buyer(s, noise::msg::ready(s.install.provider_code, s.install.version));
    // After a reconnect the buyer may have missed earlier tool calls, so each unanswered one is
    // sent again with its same id, which on_tool_result later matches.
    if (resumed) {
      for (const auto& [id, waiting] : s.pending_calls)
        to_buyer(s, noise::msg::tool_call(id, waiting.tool, waiting.args));
    }
    status(s, "connected");
  } else if (std::holds_alternative<noise::RelayEvent::Reconnecting>(event.v)) {
    // A buyer drop before the first Secure is shown on the page but not reported to the gateway as
    // suspended.
    if (s.secure_once) send_session_event(s.gateway, s.session_id, "suspended", Json{{"side", "buyer"}});
    status(s, "buyer-disconnected");
  } else if (auto* closed = std::get_if<noise::RelayEvent::Closed>(&event.v)) {
    // Of the relay events, only Closed ends the session, with the relay's reason prefixed by
    // relay:.
    return "relay:" + closed->reason;
  }
  return std::nullopt;
}

void on_call(Session& s, bridge::BridgeCall call) {
  // Tools outside the catalogue are answered at once and never reach the buyer or pending_calls.
  if (!bridge::is_catalogue_tool(call.tool)) {
    call.reply.send(bridge::ToolReply{false, "UNKNOWN_TOOL"});
    return;
  }
  to_buyer(s, noise::msg::tool_call(call.id, call.tool, call.args));
  // A call id used again replaces the earlier call, which is let go unanswered.
  s.pending_calls.insert_or_assign(call.id, WaitingCall{call.tool, call.args, std::move(call.reply)});
}

void on_tool_result(Session& s, const noise::msg::ToolResult& result) {
  auto it = s.pending_calls.find(result.callId);
  // A result for an unknown or already answered id is dropped, so a repeated result from the buyer
  // answers nothing twice.
  if (it == s.pending_calls.end()) return;
  // The reply is moved out and the entry erased before sending, so the map never holds an answered
  // call.
  auto reply = std::move(it->second.reply);
  s.pending_calls.erase(it);
  reply.send(bridge::ToolReply{result.ok, result.content});
}

Result<CliHandle> start_agent_for(Session& s, asio::any_io_executor ex) {
  // Both the Claude-only and the Codex-only fields are filled; start_agent reads only those of
  // s.kind.
  AgentStart start{s.kind,
                   s.install.path,
                   s.work_folder,
                   s.mcp_config,
                   s.bridge.pipe_name,
                   s.bridge.token,
                   s.quota_patterns,
                   cli::system_prompt(s.peer_os),
                   s.agent_events,
                   s.agent_home};
  return start_agent(std::move(ex), std::move(start));
}

// Why a turn's images may not reach the agent, or nothing: the buyer's app keeps to these bounds, a hostile peer
// need not, and every image goes into the agent's input (Claude) or a file of the work folder (Codex).
std::optional<std::string> images_refusal(const std::vector<noise::PromptImage>& images) {
  // The count is checked first, then each image's media type and size in order; the first problem
  // found becomes the refusal text.
  if (auto problem = cli::image_count_problem(images.size())) return problem;
  for (const auto& image : images) {
    if (auto problem = cli::image_problem(image.mediaType, image.data.size())) return problem;
  }
  return std::nullopt;
}

// One buyer turn; returns an end reason when the agent cannot be started.
asio::awaitable<std::optional<std::string>> on_turn(Session& s, noise::msg::UserTurn turn) {
  // Refused before anything is started, recorded, written or handed over.
  if (auto refused = images_refusal(turn.images)) {
    log::get("seller").warn("buyer turn refused: {}", *refused);
    to_buyer(s, noise::msg::cli_error(*refused));
    co_return std::nullopt;
  }
  // A Claude process that has ended since the last turn is replaced, with the session so far as its preamble.
  if (s.agent) {
    // has_exited is always false for Codex, so only an ended Claude process is dropped here.
    const bool exited = co_await has_exited(*s.agent);
    if (exited) s.agent.reset();
  }
  std::string text = turn.text;
  if (!s.agent) {
    // build_preamble consumes pending_handoff, so a handoff goes to one agent start only.
    text = with_preamble(build_preamble(s.pending_handoff, s.history), turn.text);
    auto started = start_agent_for(s, co_await asio::this_coro::executor);
    if (!started) {
      const Error& e = started.error();
      log::get("seller").error("failed to start seller CLI ({}): {}", s.install.path, e.full());
      to_buyer(s, noise::msg::notice(kStartFailedNotice + e.text()));
      emit_session_event(*s.app, "error", Json{{"sessionId", s.session_id}, {"message", e.text()}});
      // A failed start ends the session, after the buyer has been sent the notice and the page an
      // error event.
      co_return "seller-start-failed: " + e.text();
    }
    s.agent.emplace(std::move(*started));
    status(s, "cli-started");
  }
  // The buyer's own text is recorded, not the preamble-prefixed one, so a later preamble never
  // nests an earlier one.
  remember_turn(s.history, turn.text);

  std::vector<cli::PromptImage> images;
  for (auto& img : turn.images) images.push_back(cli::PromptImage{std::move(img.mediaType), std::move(img.data)});
  auto delivered = co_await deliver_turn(*s.agent, turn.turnId, std::move(text), std::move(images));
  // A failed delivery is reported to the buyer as a CLI error but does not end the session; the
  // page gets a turn event either way.
  if (!delivered) to_buyer(s, noise::msg::cli_error(delivered.error().text()));
  emit_session_event(*s.app, "turn", Json{{"sessionId", s.session_id}});
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> on_message(Session& s, const Json& message) {
  auto read = noise::msg::read_from_buyer(message);
  // A message that does not read as a buyer message is ignored rather than ending the session.
  if (!read) co_return std::nullopt;
  if (auto* hello = std::get_if<noise::msg::Hello>(&*read)) {
    // Hello only stores the handoff and the buyer's OS; both are used when an agent is next
    // started.
    s.pending_handoff = kept_handoff(std::move(hello->handoff));
    s.peer_os = hello->os;
  } else if (std::holds_alternative<noise::msg::Interrupt>(*read)) {
    if (s.agent) co_await interrupt(*s.agent);
  } else if (auto* result = std::get_if<noise::msg::ToolResult>(&*read)) {
    on_tool_result(s, *result);
  } else {
    // Any variant left over here is taken to be a UserTurn.
    co_return co_await on_turn(s, std::move(std::get<noise::msg::UserTurn>(*read)));
  }
  co_return std::nullopt;
}

std::optional<std::string> on_agent(Session& s, cli::CliEvent& event) {
  // A forbidden tool ends the session with a security reason. The ended event is sent here with
  // the tool's name, and end_session skips its own for such reasons.
  if (auto* forbidden = std::get_if<cli::ForbiddenTool>(&event)) {
    log::get("seller").error("forbidden tool requested: {}", forbidden->name);
    to_buyer(s, noise::msg::notice(kForbiddenNotice));
    send_session_event(s.gateway, s.session_id, "ended",
                       Json{{"reason", "security:forbidden-tool"}, {"tool", forbidden->name}});
    return "security:" + forbidden->name;
  }
  if (auto* text = std::get_if<cli::AssistantText>(&event)) {
    remember_answer(s.history, text->text);
  } else if (auto* done = std::get_if<cli::TurnCompleted>(&event)) {
    // Each completed turn is reported to the gateway as usage, with a null model when the agent
    // gave none.
    gateway::send_frame(s.gateway.frames, Json{{"type", "session.usage"},
                                               {"payload",
                                                {{"sessionId", s.session_id},
                                                 {"turnId", done->turn_id},
                                                 {"model", done->model ? Json(*done->model) : Json(nullptr)},
                                                 {"inputTokens", done->input_tokens},
                                                 {"cachedInputTokens", done->cached_input_tokens},
                                                 {"outputTokens", done->output_tokens}}}});
    // limited is set by a quota_exhausted failure, so only the first completed turn after it
    // reports recovery.
    if (s.limited) {
      send_session_event(s.gateway, s.session_id, "provider_recovered", Json::object());
      s.limited = false;
    }
  } else if (auto* failed = std::get_if<cli::TurnFailed>(&event)) {
    // The failure's own text, when an agent also wrote it as its message, is no answer to replay after a restart.
    if (!s.history.empty() && !s.history.back().ai.empty() &&
        s.history.back().ai == cli::first_chars(failed->message, kReplayAiChars))
      s.history.back().ai.clear();
    if (failed->error_kind == "quota_exhausted") {
      send_session_event(s.gateway, s.session_id, "provider_limited", Json::object());
      s.limited = true;
      status(s, "quota-exhausted");
    } else if (failed->error_kind == "auth_expired") {
      // On expired auth a heartbeat frame is queued on the gateway and the page is told.
      gateway::send_frame(s.gateway.frames, Json{{"type", "heartbeat"}, {"payload", Json::object()}});
      status(s, "auth-expired");
    } else if (failed->error_kind == "crash") {
      // A crash drops the handle, so the next turn starts a new agent and sends it the preamble.
      s.agent.reset();
    }
  }
  // Every agent event that did not end the session is forwarded to the buyer, failures included.
  to_buyer(s, noise::msg::event(cli::to_json(event)));
  return std::nullopt;
}

}  // namespace

void remember_turn(std::deque<TurnRecord>& history, std::string_view user_text) {
  // Each record keeps at most kReplayUserChars of the text, and once history passes kHistoryLimit
  // the oldest record is dropped.
  history.push_back(TurnRecord{cli::first_chars(user_text, kReplayUserChars), {}});
  if (history.size() > kHistoryLimit) history.pop_front();
}

void remember_answer(std::deque<TurnRecord>& history, std::string_view answer) {
  // The answer attaches to the latest turn; with no turn yet it is dropped, and a later answer in
  // the same turn overwrites the earlier one.
  if (!history.empty()) history.back().ai = cli::first_chars(answer, kReplayAiChars);
}

std::optional<std::string> kept_handoff(std::optional<std::string> handoff) {
  // The preamble starts with the handoff and only its first kPreambleChars characters are delivered.
  if (handoff) handoff = cli::first_chars(*handoff, kPreambleChars);
  return handoff;
}

std::string build_preamble(std::optional<std::string>& pending_handoff, const std::deque<TurnRecord>& history) {
  // The handoff comes first, then a heading and at most the last six turns: with 10 records first
  // is 4, and records 4 to 9 are listed.
  std::string out = pending_handoff.value_or("");
  pending_handoff.reset();
  if (history.empty()) return out;
  if (!out.empty()) out += "\n\n";
  out += "## Lượt trao đổi trước khi CLI khởi động lại\n";
  const std::size_t first = history.size() > 6 ? history.size() - 6 : 0;
  for (std::size_t i = first; i < history.size(); ++i) {
    out += "- User: " + cli::first_chars(history[i].user, kReplayUserChars) + "\n";
    // A turn with no answer lists only its user line.
    if (!history[i].ai.empty()) out += "  AI: " + cli::first_chars(history[i].ai, kReplayAiChars) + "\n";
  }
  return out;
}

std::string with_preamble(const std::string& preamble, const std::string& text) {
  // There is no wrapping when the preamble is empty or the text already holds one of the context
  // markers, so a text is never wrapped twice.
  if (preamble.empty() || text.find("Bối cảnh từ") != std::string::npos ||
      text.find("Bối cảnh bổ sung") != std::string::npos)
    return text;
  // The preamble is cut to kPreambleChars, and the current request follows a separator.
  return "Bối cảnh từ phiên làm việc trước:\n" + cli::first_chars(preamble, kPreambleChars) +
         "\n\n---\nYêu cầu hiện tại:\n" + text;
}

asio::awaitable<std::string> run_loop(Session& s, runtime::Receiver<SessionInput> inbox) {
  while (true) {
    auto input = co_await inbox.recv();
    // An empty recv ends the loop with the reason stopped.
    if (!input) co_return "stopped";
    std::optional<std::string> end;
    if (auto* stop = std::get_if<StopRequested>(&*input)) {
      end = std::move(stop->reason);
    } else if (std::holds_alternative<ControlClosed>(*input)) {
      end = "stopped";
    } else if (auto* relay = std::get_if<FromRelay>(&*input)) {
      if (auto* message = std::get_if<noise::RelayEvent::Message>(&relay->event.v)) {
        // Relay messages go to the buyer-message handler, and every other relay event goes to
        // on_relay.
        end = co_await on_message(s, message->value);
      } else {
        end = on_relay(s, relay->event);
      }
    } else if (std::holds_alternative<RelayEnded>(*input)) {
      end = "channel-closed";
    } else if (auto* call = std::get_if<FromBridge>(&*input)) {
      // Bridge calls never end the session; agent events can.
      on_call(s, std::move(call->call));
    } else if (auto* agent = std::get_if<FromAgent>(&*input)) {
      end = on_agent(s, agent->event);
    }
    if (end) co_return std::move(*end);
  }
}

}  // namespace pelko::seller
