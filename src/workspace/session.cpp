#include "workspace/session.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"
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

boost::asio::awaitable<std::string> take_turn_checkpoint(BuyerSession& session) {
  // A named emitter: the checkpoint call is awaited, and a temporary built inside that expression is not safe.
  const SessionEmit emitter = [app = session.app](std::string_view kind, const Json& payload) {
    emit(app, kind, payload);
  };
  co_return co_await ensure_turn_checkpoint(session.checkpoints, session.turn_checkpointed, session.turn_count, emitter,
                                            &session.turn_checkpoint);
}

boost::asio::awaitable<std::shared_ptr<BuyerSession>> current_session(SessionSlot& slot) {
  auto locked = co_await slot.lock();
  co_return *locked;
}

bool CommandGroups::add(std::uint64_t& ticket, pid_t group) {
  std::size_t count = 0;
  {
    std::lock_guard l(m_);
    if (stopped_) {
      platform::kill_group(group);
      return false;
    }
    ticket = ++next_;
    groups_[ticket] = group;
    count = groups_.size();
  }
  count_.set(count);
  return true;
}

void CommandGroups::remove(std::uint64_t ticket) {
  std::size_t count = 0;
  {
    std::lock_guard l(m_);
    groups_.erase(ticket);
    count = groups_.size();
  }
  count_.set(count);
}

bool CommandGroups::stopped() {
  std::lock_guard l(m_);
  return stopped_;
}

void CommandGroups::stop_all() {
  std::lock_guard l(m_);
  stopped_ = true;
  for (const auto& [ticket, group] : groups_) platform::kill_group(group);
}

boost::asio::awaitable<void> CommandGroups::wait_idle() {
  for (;;) {
    const auto seen = count_.version();
    if (count_.get() == 0) co_return;
    co_await count_.changed_since(seen);
  }
}

void CallsInFlight::add() {
  // Set under the lock, so two changes never reach the watch in the wrong order.
  std::lock_guard l(m_);
  count_.set(++n_);
}

void CallsInFlight::remove() {
  std::lock_guard l(m_);
  count_.set(--n_);
}

boost::asio::awaitable<void> CallsInFlight::wait_idle() {
  for (;;) {
    const auto seen = count_.version();
    if (count_.get() == 0) co_return;
    co_await count_.changed_since(seen);
  }
}

Json session_info(const BuyerSession& session) {
  Json info = Json::object();
  // Checkpoints work when the store opened and the session's first one was made in it.
  const bool checkpoints = session.checkpoints.enabled && !session.baseline.empty();
  info["checkpoints"] = checkpoints;
  // Off for the whole session: the page tells the user why, since no change of the agent can be taken back.
  if (!checkpoints) {
    const std::string& why = session.checkpoints.unavailable;
    info["checkpointsError"] =
        fmt::format("Checkpoint bị tắt trong phiên này: {}. Thay đổi của agent sẽ không hoàn tác được bằng checkpoint.",
                    why.empty() ? "không mở được kho checkpoint của thư mục" : why);
  }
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
