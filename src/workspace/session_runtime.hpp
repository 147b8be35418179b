#pragma once
// Running a buyer session: what the buyer does with each relay event and each message of the seller. Tool calls
// run beside the session's task (a reading tool on the blocking pool alone); every other message is handled in arrival
// order, so the agent's streamed text is never reordered. The shutdown answers waiting questions Deny (or withdraws
// them when the buyer only leaves), stops running commands, waits for the calls that may change the folder, keeps
// the answers for the session's next join, closes the channel and makes the closing checkpoint; from its first step
// on, new tool calls do not touch the folder.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "support/json.hpp"
#include "workspace/session.hpp"
#include "workspace/tools/outcome.hpp"

namespace pelko::workspace {

// What the agent reads for a tool call that arrives after the buyer ended the session.
inline constexpr std::string_view kSessionEnded = "SESSION_ENDED: the buyer has ended this session";
// The most of the streamed answer kept for the journal of an unfinished turn.
inline constexpr std::size_t kPartialAnswerLimit = 8000;

// The channel is secure: status "secure", then a hello. The handoff goes with the first hello only.
void on_secure(BuyerSession& session, std::optional<std::string>& handoff);
void on_reconnecting(BuyerSession& session);
void on_closed(BuyerSession& session, const std::string& reason);

// A message that is not a tool call ("notice", "cli_error", "ready", "event"); others are ignored.
boost::asio::awaitable<void> handle_message(std::shared_ptr<BuyerSession> session, Json message);
// One "tool_call": answered from the cache, or run and answered; always ends with a "tool_result" to the seller.
boost::asio::awaitable<void> handle_tool_call(std::shared_ptr<BuyerSession> session, Json message);
// Starts handle_tool_call for the message without waiting for it. A reading tool (read_file, grep, glob,
// list_dir, workspace_info, get_diff) is answered by the blocking pool thread that runs it, with no task of its own
// when nothing waits for the lock of the answered calls: the same events and answer, fewer hand-overs.
void start_tool_call(const boost::asio::any_io_executor& ex, std::shared_ptr<BuyerSession> session, Json message);
// True for a message that handle_tool_call takes.
bool is_tool_call(const Json& message);

// Runs one tool by name inside the session's project.
boost::asio::awaitable<ToolOutcome> run_tool(std::shared_ptr<BuyerSession> session, const std::string& call_id,
                                             const std::string& tool, const Json& args);

// Keeps the last 8000 bytes at most, cut forward to a character boundary.
void append_partial(std::string& buffer, std::string_view text);

// How a session stops. End: its order ended, or another session replaced it; waiting questions are answered Deny
// and later calls refused. Leave: the buyer left the workspace while the order goes on; waiting questions are
// withdrawn and later calls left unanswered, so the seller sends them again when the buyer joins the session again
// (the agent's turn goes on at the seller meanwhile). Either way running commands are stopped (answered
// kStoppedByLeave), calls that may change the folder are waited for, and the answers are kept for the next join.
enum class Closing { End, Leave };

// Ends the session (the caller has taken it out of the slot).
boost::asio::awaitable<void> shutdown(std::shared_ptr<BuyerSession> session, Closing how = Closing::End);

}  // namespace pelko::workspace
