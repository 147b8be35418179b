/*
 * Turns a run of journal records into a takeover document for another agent, as Markdown and as a
 * JSON package holding the same facts. gather walks the records once, in order, and reduces them
 * to a Facts value: stripped prompts, pins, the user/assistant exchange, the latest assistant
 * text, the newest commands with their failures, and the paths named by file records.
 * write_markdown renders those facts together with the project's change list and diff, cutting
 * each text to a character budget. build_handoff_from then also stores that Markdown inside the
 * package. build_handoff joins several orders' journals in the given order first, so a later
 * order's records count as later events.
 */
#include "journal/handoff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "journal/journal.hpp"
#include "journal/prompt_text.hpp"
#include "journal/time.hpp"
#include "support/unicode.hpp"

namespace pelko::journal {
namespace {

// Every text limit below goes through cut, so it counts characters as unicode::first_chars does.
// The last exchange item shown gets kLastItemChars and earlier ones kItemChars.
constexpr std::size_t kRecentItems = 8;
constexpr std::size_t kItemChars = 700;
constexpr std::size_t kLastItemChars = 3500;
constexpr std::size_t kPromptChars = 1500;
constexpr std::size_t kAnswerChars = 3500;
constexpr std::size_t kRecentCommands = 5;
constexpr std::size_t kListedChanges = 200;
constexpr std::size_t kDiffChars = 40000;

// Added to the Markdown only when Facts::interrupted is set.
constexpr std::string_view kInterrupted =
    "\n## Trạng thái dở dang\nLượt xử lý cho yêu cầu gần nhất của người dùng vừa bị ngắt/tắt ngang trước khi hoàn "
    "tất. Khi người dùng nhắn tiếp, hãy đọc lại yêu cầu gần nhất và tiếp tục thực hiện trọn vẹn.\n";

// Always added, after the known issues and before the diff excerpt.
constexpr std::string_view kGuidance =
    "\n## Hướng dẫn cho AI tiếp nhận\nBạn đang tiếp quản cuộc trò chuyện dở dang này trên dự án của người dùng. "
    "Trước khi hành động: (1) nếu trợ lý trước vừa đề xuất kế hoạch/câu hỏi cho người dùng ở lượt cuối và người "
    "dùng chưa trả lời cụ thể, hãy phản hồi phù hợp với yêu cầu hiện tại của người dùng hoặc xác nhận ngắn rồi làm "
    "tiếp, (2) dùng get_diff / read_file nếu cần xác minh code hiện tại, không hỏi lại những gì đã trao đổi ở "
    "trên.\n";

// Returns an owned copy of the prefix, so the result outlives the view it was cut from.
std::string cut(std::string_view text, std::size_t chars) { return std::string(unicode::first_chars(text, chars)); }

// The facts the document and the package are made of.
struct Facts {
  std::vector<std::string> prompts;
  std::vector<std::string> pins;
  // Speaker label ("User" or "AI") and text, in record order. Empty texts are left out.
  std::vector<std::pair<std::string, std::string>> exchange;
  // Overwritten by every assistant or assistant_partial record, so a final record without text
  // leaves it empty. It is cut to kAnswerChars only after the loop.
  std::string last_answer;
  std::vector<Json> recent_commands;  // newest first
  std::vector<std::string> known_issues;
  bool interrupted = false;
  // Sorted and without duplicates, because it is copied from a std::set.
  std::vector<std::string> touched;
};

// Returns the fallback whenever json::opt_str yields nothing for the key.
std::string text_or(const Json& obj, std::string_view key, std::string fallback) {
  if (auto v = json::opt_str(obj, key)) return *v;
  return fallback;
}

Facts gather(const std::vector<Json>& records) {
  Facts f;
  std::set<std::string> touched;
  std::vector<Json> commands;
  // A prompt resets answered, and only a full "assistant" record sets it again. For example,
  // prompt → assistant_partial ends interrupted, while prompt → assistant → prompt also ends
  // interrupted.
  bool seen_prompt = false;
  bool answered = false;
  for (const auto& record : records) {
    const std::string kind = kind_of(record);
    if (kind == "prompt") {
      seen_prompt = true;
      answered = false;
      if (auto text = data_text(record)) {
        // A prompt whose request strips to nothing still resets answered, but it adds no prompt
        // and no exchange item.
        std::string request = strip_context_prefix(*text);
        if (!request.empty()) {
          f.prompts.push_back(request);
          f.exchange.emplace_back("User", std::move(request));
        }
      }
    } else if (kind == "assistant" || kind == "assistant_partial") {
      if (kind == "assistant") answered = true;
      auto text = data_text(record);
      f.last_answer = text.value_or("");
      std::string trimmed(unicode::trim(f.last_answer));
      if (!trimmed.empty()) f.exchange.emplace_back("AI", std::move(trimmed));
    } else if (kind == "pin") {
      if (auto text = data_text(record)) f.pins.push_back(*text);
    } else if (kind == "command") {
      const Json* data = json::find(record, "data");
      // A command record without data still takes a slot, as a null value, among the newest five.
      commands.push_back(data ? *data : Json());
    } else if (kind == "file") {
      const Json* data = json::find(record, "data");
      const Json* paths = data ? json::find(*data, "paths") : nullptr;
      if (paths && paths->is_array()) {
        for (const auto& p : *paths) {
          if (p.is_string()) touched.insert(p.get<std::string>());
        }
      }
    }
  }
  // Cut here rather than in the loop, so only the surviving text is shortened.
  f.last_answer = cut(f.last_answer, kAnswerChars);
  f.interrupted = seen_prompt && !answered;
  // Walks backwards to get newest first, and stops at kRecentCommands. With 7 commands, the 7th
  // through 3rd are kept.
  for (auto it = commands.rbegin(); it != commands.rend() && f.recent_commands.size() < kRecentCommands; ++it) {
    f.recent_commands.push_back(*it);
  }
  for (const auto& c : f.recent_commands) {
    const Json* exit = json::find(c, "exitCode");
    // Only an exitCode that is the string "0" counts as success. A missing exitCode, a number, or
    // any other text makes the command a known issue, with "?" shown when the exitCode is not
    // text.
    if (exit && exit->is_string() && exit->get<std::string>() == "0") continue;
    f.known_issues.push_back(fmt::format("`{}` → exit {}: {}", text_or(c, "command", ""), text_or(c, "exitCode", "?"),
                                         text_or(c, "tail", "")));
  }
  f.touched.assign(touched.begin(), touched.end());
  return f;
}

// Keeps the last n items in their original order, or all of them when there are fewer. For
// example, n = 8 with 3 items returns all 3.
template <class T>
std::vector<T> last_n(const std::vector<T>& items, std::size_t n) {
  return std::vector<T>(items.end() - static_cast<std::ptrdiff_t>(std::min(n, items.size())), items.end());
}

std::string write_markdown(const Facts& f, const std::vector<git::FileChange>& changes, const std::string& diff) {
  // The objective is the first request in the records, not the latest one.
  std::string md = "## Mục tiêu\n" + (f.prompts.empty() ? std::string() : f.prompts.front()) + "\n\n";
  if (!f.pins.empty()) {
    md += "## Ràng buộc / quyết định đã chốt\n";
    for (const auto& pin : f.pins) md += "- " + pin + "\n";
    md += "\n";
  }
  if (!f.exchange.empty()) {
    md += "## Diễn biến trao đổi gần đây\n";
    // With 10 exchange items, items 3–10 are shown. The last one is cut at 3500 characters and the
    // other seven at 700.
    auto recent = last_n(f.exchange, kRecentItems);
    for (std::size_t i = 0; i < recent.size(); ++i) {
      std::size_t limit = i + 1 == recent.size() ? kLastItemChars : kItemChars;
      md += "### " + recent[i].first + "\n" + cut(recent[i].second, limit) + "\n\n";
    }
  } else {
    md += "## Các yêu cầu gần đây của người dùng\n";
    for (const auto& p : last_n(f.prompts, kRecentItems)) md += "- " + cut(p, kPromptChars) + "\n";
  }
  md += "## File đã thay đổi so với lúc bắt đầu\n";
  // The project's change list takes precedence over the journal's file records. Only when it is
  // empty are the touched paths listed. Either list stops after kListedChanges entries.
  if (!changes.empty()) {
    for (std::size_t i = 0; i < changes.size() && i < kListedChanges; ++i) {
      md += "- " + changes[i].status + " " + changes[i].path + "\n";
    }
  } else if (!f.touched.empty()) {
    for (std::size_t i = 0; i < f.touched.size() && i < kListedChanges; ++i) md += "- " + f.touched[i] + "\n";
  } else {
    md += "- (chưa có)\n";
  }
  if (!f.known_issues.empty()) {
    md += "\n## Lỗi / test đang thất bại\n";
    for (const auto& issue : f.known_issues) md += "- " + issue + "\n";
  }
  if (f.interrupted) md += kInterrupted;
  md += kGuidance;
  // The diff is cut to kDiffChars characters and placed in a fenced diff block. It is skipped when
  // empty.
  if (!diff.empty()) md += "\n## Trích đoạn diff\n```diff\n" + cut(diff, kDiffChars) + "\n```\n";
  return md;
}

}  // namespace

Handoff build_handoff_from(const std::vector<Json>& records, const std::vector<git::FileChange>& changes,
                           const std::string& diff) {
  Facts f = gather(records);
  Handoff h;
  h.markdown = write_markdown(f, changes, diff);

  // Unlike the Markdown list, the package lists every change without a cap.
  Json changed = Json::array();
  for (const auto& c : changes) changed.push_back(Json{{"path", c.path}, {"status", c.status}});
  // The package carries the same objective and Markdown as the document. recentPrompts holds the
  // last eight requests uncut, and lastCommands holds the raw command data, newest first.
  Json package = Json::object();
  package["constraints"] = f.pins;
  package["createdAt"] = rfc3339_now();
  package["format"] = "pelko.handoff/v1";
  package["interruptedMidTurn"] = f.interrupted;
  package["lastAssistantMessage"] = f.last_answer;
  package["markdown"] = h.markdown;
  package["objective"] = f.prompts.empty() ? std::string() : f.prompts.front();
  package["recentPrompts"] = last_n(f.prompts, kRecentItems);
  package["verification"] = Json{{"knownIssues", f.known_issues}, {"lastCommands", f.recent_commands}};
  package["workspaceState"] = Json{{"changedFiles", changed}};
  h.package = std::move(package);
  return h;
}

Handoff build_handoff(const std::vector<std::string>& order_ids, const std::optional<std::string>& root,
                      const std::vector<git::FileChange>& changes, const std::string& diff) {
  // Each journal is read by load_events, so an unreadable one adds nothing and the root filter
  // applies per journal before they are joined.
  std::vector<Json> records;
  for (const auto& id : order_ids) {
    auto part = load_events(id, root);
    records.insert(records.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return build_handoff_from(records, changes, diff);
}

std::string summary_for_order(const std::string& order_id, const std::string& root) {
  // The root is always present here, so only sessions on that folder count.
  return build_handoff({order_id}, root, {}, {}).markdown;
}

}  // namespace pelko::journal
