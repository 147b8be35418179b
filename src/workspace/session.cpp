#include "workspace/session.hpp"

#include "state/app_state.hpp"
#include "workspace/turn_checkpoint.hpp"

namespace pelko::workspace {

namespace {
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

void emit(const std::shared_ptr<lib::AppHandle>& app, std::string_view kind, const Json& payload) {
  if (!app) return;
  Json event = Json::object();
  event["kind"] = kind;
  event["payload"] = payload;
  try {
    app->emit(kSessionEvent, event);
  } catch (...) {
    // The page may be gone; the session goes on without it.
  }
}

void set_status(BuyerSession& session, const Json& status) {
  session.store_status(status);
  emit(session.app, "status", status);
}

boost::asio::awaitable<void> take_turn_checkpoint(BuyerSession& session) {
  // A named emitter: the checkpoint call is awaited, and a temporary built inside that expression is not safe.
  const SessionEmit emitter = [app = session.app](std::string_view kind, const Json& payload) {
    emit(app, kind, payload);
  };
  co_await ensure_turn_checkpoint(session.checkpoints, session.turn_checkpointed, session.turn_count, emitter);
}

boost::asio::awaitable<std::shared_ptr<BuyerSession>> current_session(state::AppState& state) {
  auto slot = co_await state.buyer_session.lock();
  co_return *slot;
}

Json session_info(const BuyerSession& session) {
  Json info = Json::object();
  info["checkpoints"] = session.checkpoints.enabled;
  info["endsAt"] = session.ends_at;
  info["orderId"] = session.order_id;
  info["provider"] = session.provider;
  info["root"] = session.root;
  info["sessionId"] = session.session_id;
  return info;
}

std::string_view last_chars(std::string_view s, std::size_t n) {
  std::size_t pos = s.size();
  for (std::size_t taken = 0; taken < n && pos > 0; ++taken) {
    --pos;
    while (pos > 0 && continuation(s[pos])) --pos;
  }
  return s.substr(pos);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += continuation(c) ? 0 : 1;
  return n;
}

}  // namespace pelko::workspace
