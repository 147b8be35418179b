#include "workspace/approvals.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/spawn.hpp"

namespace pelko::workspace {

namespace asio = boost::asio;

namespace {

// Answers Deny when the question is still the same one once the limit has passed.
asio::awaitable<void> deny_when_late(std::weak_ptr<BuyerSession> weak, std::string call_id, std::uint64_t serial,
                                     std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto session = weak.lock();
  if (!session) co_return;
  auto pending = co_await session->pending_approvals.lock();
  auto it = pending->find(call_id);
  if (it == pending->end() || it->second.serial != serial) co_return;
  auto answer = std::move(it->second.answer);
  pending->erase(it);
  answer.send(ApprovalChoice::Deny);
}

}  // namespace

asio::awaitable<Approval> request_approval(std::shared_ptr<BuyerSession> session, std::string call_id,
                                           std::string command, std::string cwd_shown, std::string reason) {
  // A question the session can no longer put: declined when it ends, left for the next join when the buyer leaves.
  const auto unasked = [&session] { return session->leaving ? Approval::Withdrawn : Approval::Denied; };
  {
    auto allowed = co_await session->always_allowed.lock();
    if (allowed->count(command)) co_return Approval::Allowed;
  }
  auto [tx, rx] = runtime::oneshot<ApprovalChoice>();
  const std::uint64_t serial = session->next_approval_serial();
  {
    auto pending = co_await session->pending_approvals.lock();
    // The shutdown marks the session before it declines the waiting questions under this lock: a question asked
    // after that would wait for an answer nobody can give any more.
    if (session->ending) co_return unasked();
    // An earlier question of the same call id loses its sender, which declines it.
    (*pending)[call_id] = PendingApproval{serial, std::move(tx)};
  }
  Json payload = Json::object();
  payload["callId"] = call_id;
  payload["command"] = command;
  payload["cwd"] = cwd_shown;
  if (!reason.empty()) payload["reason"] = reason;
  emit(session->app, "approval", payload);
  auto ex = co_await asio::this_coro::executor;
  runtime::spawn(ex, deny_when_late(session, call_id, serial, session->approval_limit), "deny when late");

  auto choice = co_await rx.wait();
  if (!choice) co_return unasked();
  if (*choice == ApprovalChoice::Deny) co_return Approval::Denied;
  if (*choice == ApprovalChoice::AllowAlways) {
    auto allowed = co_await session->always_allowed.lock();
    allowed->insert(command);
  }
  co_return Approval::Allowed;
}

asio::awaitable<void> answer_approval(BuyerSession& session, const std::string& call_id, ApprovalChoice choice) {
  std::optional<PendingApproval> entry;
  {
    auto pending = co_await session.pending_approvals.lock();
    auto it = pending->find(call_id);
    if (it == pending->end()) co_return;
    entry = std::move(it->second);
    pending->erase(it);
  }
  entry->answer.send(choice);
}

asio::awaitable<void> deny_all_approvals(BuyerSession& session) {
  auto pending = co_await session.pending_approvals.lock();
  for (auto& [id, entry] : *pending) entry.answer.send(ApprovalChoice::Deny);
  pending->clear();
}

asio::awaitable<void> withdraw_all_approvals(BuyerSession& session) {
  auto pending = co_await session.pending_approvals.lock();
  pending->clear();  // each question's sender goes, which its asker reads as withdrawn
}

}  // namespace pelko::workspace
