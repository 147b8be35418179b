#pragma once
// The user's say over the agent's shell commands: a question per call id, answered from the page, replaced by a
// later question of the same call id, answered Deny when the session ends or when nobody answers in time, or
// withdrawn when the buyer leaves the session.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "workspace/session.hpp"

namespace pelko::workspace {

// What became of a question: the command may run, it may not, or the buyer left the session before answering (the
// call then goes unanswered; the seller sends it again when the buyer joins the session again, and it is asked anew).
enum class Approval { Allowed, Denied, Withdrawn };

// Allowed when the command's exact text was answered AllowAlways earlier in the session, or the user answers Allow
// or AllowAlways now (AllowAlways remembers the text). Emits "approval" {callId, command, cwd}, with "reason" too
// when the policy said why it asks.
boost::asio::awaitable<Approval> request_approval(std::shared_ptr<BuyerSession> session, std::string call_id,
                                                  std::string command, std::string cwd_shown, std::string reason = {});

// Delivers the page's answer to the question of the call id; an unknown id is ignored.
boost::asio::awaitable<void> answer_approval(BuyerSession& session, const std::string& call_id, ApprovalChoice choice);

// Answers every waiting question Deny.
boost::asio::awaitable<void> deny_all_approvals(BuyerSession& session);
// Withdraws every waiting question unanswered (the buyer leaves the session, which goes on).
boost::asio::awaitable<void> withdraw_all_approvals(BuyerSession& session);

}  // namespace pelko::workspace
