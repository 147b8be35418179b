#pragma once
// The buyer's rented session: the one record shared by the session task, its message tasks and the buyer commands.
// It is built complete when the session starts and never rebuilt; only its locked fields change afterwards.
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/app_handle.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/async_shared_mutex.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "runtime/watch.hpp"
#include "support/json.hpp"
#include "workspace/answered_calls.hpp"
#include "workspace/checkpoint.hpp"
#include "workspace/policy.hpp"

namespace pelko::workspace {

// The name of every event the session sends to the page; the payload is {"kind", "payload"}.
inline constexpr std::string_view kSessionEvent = "buyer-session";

// A question waiting for the user's answer. The number tells a question from a later one of the same call id.
struct PendingApproval {
  std::uint64_t serial = 0;
  runtime::OneShotSender<ApprovalChoice> answer;
};

// The process groups of the session's running commands. The session's end kills them all before its closing
// checkpoint and waits for their runs to finish; a command that starts after that is killed at once.
class CommandGroups {
 public:
  // Lists a command's group (its Child handle outlives the listing); false when the session is ending, and then
  // the group has been killed.
  bool add(std::uint64_t& ticket, pid_t group);
  void remove(std::uint64_t ticket);
  // Kills every listed group and refuses later ones.
  void stop_all();
  // True once stop_all has run.
  bool stopped();
  // Returns once no command is listed.
  boost::asio::awaitable<void> wait_idle();

 private:
  std::mutex m_;
  std::map<std::uint64_t, pid_t> groups_;
  std::uint64_t next_ = 0;
  bool stopped_ = false;
  runtime::Watch<std::size_t> count_{0};
};

// The tool calls from their admission to their recorded answer. The session's end waits for them, so the answers it
// keeps for the session's next join hold every call that ran.
class CallsInFlight {
 public:
  void add();
  void remove();
  // Returns once no such call is going.
  boost::asio::awaitable<void> wait_idle();

 private:
  std::mutex m_;
  std::size_t n_ = 0;
  runtime::Watch<std::size_t> count_{0};
};

class BuyerSession {
 public:
  explicit BuyerSession(PolicyConfig policy_config) : policy(std::move(policy_config)) {}
  BuyerSession(const BuyerSession&) = delete;
  BuyerSession& operator=(const BuyerSession&) = delete;

  std::shared_ptr<lib::AppHandle> app;
  std::string order_id;
  std::string session_id;
  std::string provider;
  std::string ends_at;
  std::string root;  // as the page named it
  std::filesystem::path canonical_root;
  WorkspacePolicy policy;
  checkpoint::CheckpointStore checkpoints;
  std::string baseline;  // the first checkpoint's commit id; empty when none could be made

  // Every message to the seller goes here; the relay channel keeps them in order until it is secure.
  runtime::Sender<Json> relay_out;
  // Asks the relay channel to end (once); nothing when the channel is already gone.
  std::function<void()> relay_close;
  // The gateway's frame queue when the app is connected (a copy taken under the gateway slot's lock).
  std::function<std::optional<runtime::Sender<Json>>()> gateway_frames;

  runtime::AsyncGuarded<std::map<std::string, PendingApproval>> pending_approvals;
  runtime::AsyncGuarded<std::set<std::string>> always_allowed;
  runtime::AsyncGuarded<ToolCalls> tool_results;
  CallsInFlight calls_in_flight;
  // Where the answers go when the session ends, for the next join of the same session in this run of the app.
  std::shared_ptr<LeftSessions> left_sessions;
  CommandGroups commands;
  // Held alone by every tool that changes the folder while it does, and shared by each command from its verdict until
  // it ends (commands run side by side): what a running line was judged on stays as judged until it is done.
  runtime::AsyncSharedMutex changes;
  runtime::AsyncGuarded<bool> turn_checkpointed{false};
  std::string turn_checkpoint;  // the current turn's checkpoint id, reached only under `turn_checkpointed`'s lock
  runtime::AsyncGuarded<std::uint32_t> turn_count{0};
  runtime::AsyncGuarded<std::string> partial_answer;
  std::atomic<std::uint64_t> streamed_chars{0};
  std::atomic<std::uint64_t> answer_chars{0};
  std::atomic<std::uint64_t> tool_input_chars{0};

  // Set when the shutdown begins: tool calls that arrive later do not touch the folder. They are refused when the
  // session ends; when the buyer only leaves (`leaving`, set first), they are not answered at all and wait at the
  // seller, which sends them again when the buyer joins the session again.
  std::atomic<bool> leaving{false};
  std::atomic<bool> ending{false};

  // Timings; tests shorten them.
  std::chrono::milliseconds turn_report_delay{3000};
  // A question still unanswered after this long is answered Deny: the seller gives the agent up after 660 s, so
  // a later click would run a command whose result nobody reads.
  std::chrono::milliseconds approval_limit{630000};

  Json status() const {
    std::shared_lock l(status_lock_);
    return status_;
  }
  void store_status(const Json& value) {
    std::unique_lock l(status_lock_);
    status_ = value;
  }
  std::uint64_t next_approval_serial() { return ++approval_serial_; }

 private:
  mutable std::shared_mutex status_lock_;
  Json status_ = Json{{"state", "connecting"}};
  std::atomic<std::uint64_t> approval_serial_{0};
};

// Emits one "buyer-session" event {kind, payload}; without an app handle nothing happens.
void emit(const std::shared_ptr<lib::AppHandle>& app, std::string_view kind, const Json& payload);

// Stores the status object and emits "status" with it.
void set_status(BuyerSession& session, const Json& status);

// The checkpoint before the turn's first change (made once per turn; its result is emitted).
boost::asio::awaitable<std::string> take_turn_checkpoint(BuyerSession& session);

// Where the application keeps the live session (empty when none is live).
using SessionSlot = runtime::AsyncGuarded<std::shared_ptr<BuyerSession>>;

// The live session: the slot is locked only to copy the reference. Empty when no session is live.
boost::asio::awaitable<std::shared_ptr<BuyerSession>> current_session(SessionSlot& slot);

// {checkpoints, endsAt, orderId, provider, root, sessionId}.
Json session_info(const BuyerSession& session);

// The last n characters (Unicode scalar values) of a UTF-8 text.
std::string_view last_chars(std::string_view utf8, std::size_t n);
// The number of Unicode scalar values of a UTF-8 text.
std::size_t char_count(std::string_view utf8);

}  // namespace pelko::workspace
