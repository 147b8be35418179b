/*
 * Keeps the answers to a session's tool calls so that a repeated call id can be answered again
 * rather than run again. Answers are held in memory per session, bounded by count and bytes. On
 * leaving, a session's answers move to a small shared, mutex-guarded list until the session is
 * joined again. Calls that may change the folder are also written to the order's journal, and are
 * rebuilt from it after a restart.
 */
#include "workspace/answered_calls.hpp"

#include "journal/journal.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"
#include "workspace/session.hpp"

namespace pelko::workspace {

namespace {

// A journaled answer keeps its start and its end: every journal read parses the whole file, and only an answer lost
// on its way to the agent is ever read back.
constexpr std::size_t kJournaledHead = 2000;
constexpr std::size_t kJournaledTail = 6000;

// For example, 8,000 characters are kept whole, while 8,001 become the first 2,000, the marker and
// the last 6,000.
std::string journaled_content(const std::string& content) {
  if (char_count(content) <= kJournaledHead + kJournaledTail) return content;
  std::string cut(unicode::first_chars(content, kJournaledHead));
  cut += "\n… (output truncated) …\n";
  cut += last_chars(content, kJournaledTail);
  return cut;
}

}  // namespace

void ToolCalls::remember(const std::string& call_id, bool ok, std::string content) {
  auto [it, added] = done.try_emplace(call_id);
  // A repeated id first takes off the bytes of its old answer, so that `bytes_` counts each id
  // once.
  if (!added) bytes_ -= it->first.size() + it->second.second.size();
  bytes_ += call_id.size() + content.size();
  it->second = {ok, std::move(content)};
  // Only a new id joins `order_`, so answering an id again does not make it newer.
  if (added) order_.push_back(call_id);
  while (!order_.empty() && (done.size() > kMaxKept || bytes_ > kMaxKeptBytes)) {
    auto oldest = done.find(order_.front());
    if (oldest != done.end()) {
      bytes_ -= oldest->first.size() + oldest->second.second.size();
      done.erase(oldest);
    }
    order_.pop_front();
  }
}

void LeftSessions::keep(const std::string& session_id, ToolCalls calls) {
  // Only finished answers carry over; the runs in progress stay with the session that left.
  calls.running.clear();
  std::lock_guard l(m_);
  // A session left again replaces its earlier entry and moves to the back.
  std::erase_if(kept_, [&](const auto& entry) { return entry.first == session_id; });
  kept_.emplace_back(session_id, std::move(calls));
  std::size_t bytes = 0;
  for (const auto& entry : kept_) bytes += entry.second.bytes();
  // The `size() > 1` test keeps the session just left, even when its answers alone pass the byte
  // bound.
  while (kept_.size() > 1 && (kept_.size() > kMaxSessions || bytes > ToolCalls::kMaxKeptBytes)) {
    bytes -= kept_.front().second.bytes();
    kept_.pop_front();
  }
}

std::optional<ToolCalls> LeftSessions::find(const std::string& session_id) const {
  std::lock_guard l(m_);
  for (const auto& entry : kept_)
    if (entry.first == session_id) return entry.second;
  return std::nullopt;
}

void journal_call_started(const std::string& order_id, const std::string& call_id, const std::string& tool) {
  journal::append(order_id, "tool_call", Json{{"callId", call_id}, {"tool", tool}});
}

void journal_call_answered(const std::string& order_id, const std::string& call_id, bool ok,
                           const std::string& content) {
  journal::append(order_id, "tool_result",
                  Json{{"callId", call_id}, {"content", journaled_content(content)}, {"ok", ok}});
}

std::vector<AnsweredCall> journaled_calls(const std::string& order_id, const std::string& session_id) {
  std::vector<AnsweredCall> calls;
  std::map<std::string, std::size_t> index;  // call id -> its place in `calls`
  bool in_session = false;
  for (const auto& record : journal::read_records(order_id)) {
    const std::string kind = journal::kind_of(record);
    const Json* data = record.is_object() ? json::find(record, "data") : nullptr;
    if (kind == "session") {
      // Each join of the session opened a block of its own.
      in_session = data && json::str(*data, "sessionId") == session_id;
      continue;
    }
    if (!in_session || !data || (kind != "tool_call" && kind != "tool_result")) continue;
    const std::string call_id = json::str(*data, "callId");
    if (call_id.empty()) continue;
    auto [it, added] = index.try_emplace(call_id, calls.size());
    // A call's first record adds it with the interrupted text, in the order calls began; its
    // "tool_result", if any, then overwrites that text.
    if (added) calls.push_back(AnsweredCall{call_id, false, std::string(kCutByAppClose)});
    if (kind == "tool_result") {
      const Json* ok = json::find(*data, "ok");
      // A missing or non-boolean "ok" reads as failed.
      calls[it->second].ok = ok && ok->is_boolean() && ok->get<bool>();
      calls[it->second].content = json::str(*data, "content");
    }
  }
  return calls;
}

}  // namespace pelko::workspace
