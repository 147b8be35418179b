#pragma once
// The user's say over the agent's shell commands: a question per call id, answered from the page, replaced by a
// later question of the same call id, or answered Deny when the session ends or when nobody answers in time.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "workspace/session.hpp"

namespace pelko::workspace {

// True when the command may run: its exact text was answered AllowAlways earlier in the session, or the user
// answers Allow or AllowAlways now (AllowAlways remembers the text). Emits "approval" {callId, command, cwd}.
boost::asio::awaitable<bool> request_approval(std::shared_ptr<BuyerSession> session, std::string call_id,
                                              std::string command, std::string cwd_shown);

// Delivers the page's answer to the question of the call id; an unknown id is ignored.
boost::asio::awaitable<void> answer_approval(BuyerSession& session, const std::string& call_id, ApprovalChoice choice);

// Answers every waiting question Deny.
boost::asio::awaitable<void> deny_all_approvals(BuyerSession& session);

}  // namespace pelko::workspace
