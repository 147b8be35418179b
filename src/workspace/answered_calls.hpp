#pragma once
// The tool calls a session has answered, kept so that a call the seller sends again never runs twice: within the
// session (the seller sends its unanswered calls again once the relay is secure after a reconnection), across a
// leave of the workspace (kept in memory until the session is joined again) and across a restart of the app (read
// back from the order's journal, which records every call that reached the folder).
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::workspace {

// What the agent reads for a command that the buyer's side stopped when the buyer left the session; the command's
// exit code and output until then follow on the next lines.
inline constexpr std::string_view kStoppedByLeave =
    "INTERRUPTED: the buyer left the session while this command ran, and it was stopped";
// What the agent reads for a call that was changing the folder when the buyer's app closed: it may have taken effect
// in part, and is not run again.
inline constexpr std::string_view kCutByAppClose =
    "INTERRUPTED: the buyer's app closed while this call ran; it may have taken effect in part, so check the "
    "project before doing it again";

// The tool calls a session has served (by call id, with the result sent) and the ones still running. A call id
// that comes again is answered from `done`, or left to the run already going, so a tool never runs twice for one
// call. `done` is bounded by count and bytes, the oldest answer forgotten first: only the calls of the last moments
// before a reconnection or a leave are ever sent again.
struct ToolCalls {
  static constexpr std::size_t kMaxKept = 256;
  static constexpr std::size_t kMaxKeptBytes = 32u << 20;

  std::map<std::string, std::pair<bool, std::string>> done;
  std::set<std::string> running;

  // Keeps a call's answer, forgetting the oldest ones past the bounds.
  void remember(const std::string& call_id, bool ok, std::string content);
  std::size_t bytes() const { return bytes_; }

 private:
  std::deque<std::string> order_;  // the ids in `done`, oldest first
  std::size_t bytes_ = 0;
};

// The answered calls of the sessions the buyer left during this run of the app, by session id: joining one again
// answers the calls its seller sends again from here. A few sessions are kept, within the bytes of one session's
// answers; the one left longest ago is forgotten first, the one left last always kept.
class LeftSessions {
 public:
  static constexpr std::size_t kMaxSessions = 4;

  void keep(const std::string& session_id, ToolCalls calls);
  std::optional<ToolCalls> find(const std::string& session_id) const;

 private:
  mutable std::mutex m_;
  std::deque<std::pair<std::string, ToolCalls>> kept_;  // the session left last at the back
};

// The journal's account of a call that may change the folder: "tool_call" {callId, tool} just before the change
// begins, "tool_result" {callId, content, ok} once it is answered (a long answer shortened in its middle).
void journal_call_started(const std::string& order_id, const std::string& call_id, const std::string& tool);
void journal_call_answered(const std::string& order_id, const std::string& call_id, bool ok,
                           const std::string& content);

struct AnsweredCall {
  std::string call_id;
  bool ok = false;
  std::string content;
};

// The calls of one session that reached the folder, as the order's journal keeps them, in the order they began: the
// recorded answer, or kCutByAppClose for a call that began and was never answered.
std::vector<AnsweredCall> journaled_calls(const std::string& order_id, const std::string& session_id);

}  // namespace pelko::workspace
