#pragma once
// A live buyer session without a relay: the page's events are recorded, messages to the seller wait in a queue
// that the test reads, and the project, data folder and journal live in a private sandbox.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helpers/async.hpp"
#include "journal/journal.hpp"
#include "runtime/runtime.hpp"
#include "workspace/checkpoint_fixture.hpp"
#include "workspace/session.hpp"

namespace pelko::testing {

// Records every "buyer-session" event as {kind, payload}.
class RecordingApp final : public lib::AppHandle {
 public:
  void emit_text(std::string_view event, std::string payload) override {
    if (event != workspace::kSessionEvent) return;
    std::lock_guard l(m_);
    events_.push_back(json::parse(payload).value());
    cv_.notify_all();
  }
  std::vector<Json> events() {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<Json> of_kind(const std::string& kind) {
    std::vector<Json> out;
    for (auto& e : events())
      if (e["kind"] == kind) out.push_back(e["payload"]);
    return out;
  }
  // Waits until the predicate holds over the events (at most 20 s); false on time-out.
  bool wait_for(const std::function<bool(const std::vector<Json>&)>& ready) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return ready(events_); });
  }
  bool wait_kind(const std::string& kind, std::size_t count = 1) {
    return wait_for([&](const std::vector<Json>& evs) {
      std::size_t n = 0;
      for (auto& e : evs) n += e["kind"] == kind;
      return n >= count;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Json> events_;
};

class SessionSandbox : public CheckpointSandbox {
 protected:
  runtime::Runtime rt{2, 2};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<workspace::BuyerSession> session;
  runtime::Receiver<Json> to_seller;
  int closes = 0;

  void start_session(workspace::ApprovalMode mode = workspace::ApprovalMode::Ask) {
    auto config = workspace::default_policy_config();
    config.approval_mode = mode;
    session = std::make_shared<workspace::BuyerSession>(config);
    session->app = app;
    session->order_id = "order-1";
    session->session_id = "session-1";
    session->root = root.string();
    session->canonical_root = root;
    session->checkpoints = open();
    auto baseline = workspace::checkpoint::create_checkpoint(session->checkpoints, "Baseline 1");
    session->baseline = baseline ? *baseline : "";
    auto [tx, rx] = runtime::queue<Json>();
    session->relay_out = std::move(tx);
    to_seller = std::move(rx);
    session->relay_close = [this] { ++closes; };
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_on(rt, std::move(task));
  }

  // The next message to the seller, or null after 20 s.
  Json next_to_seller() {
    auto v = to_seller.recv_blocking_for(std::chrono::seconds(20));
    return v ? *v : Json();
  }

  std::vector<Json> journal_of_kind(const std::string& kind) {
    std::vector<Json> out;
    for (auto& r : journal::read_records(session->order_id))
      if (r["kind"] == kind) out.push_back(r["data"]);
    return out;
  }
};

}  // namespace pelko::testing
