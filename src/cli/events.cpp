/*
 * Implements the event helpers shared by both adapters: each event's name and JSON form, the
 * classification of failure text, and UTF-8-aware trimming and cutting. to_json builds each
 * alternative's fields with an overload set passed to std::visit, then adds "kind" from kind_name.
 * classify_failure checks in a fixed order (sign-in phrases, the temporary-limit denial, the
 * server's patterns, then quota phrases), so the first match decides.
 */
#include "cli/events.hpp"

#include <re2/re2.h>
#include <utf8.h>

#include <cmath>

#include "support/unicode.hpp"

namespace pelko::cli {

namespace {

// Joins several lambdas into one visitor with every call operator; the deduction guide below lets
// it be built from lambdas directly.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// An absent optional becomes JSON null, not a missing key.
Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (auto p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view kind_name(const CliEvent& event) {
  static constexpr std::string_view names[] = {"session_init",   "text_delta",     "assistant_text", "thinking",
                                               "tool_requested", "turn_completed", "turn_failed",    "forbidden_tool"};
  // Indexed by the variant's alternative index, so the table needs one name per CliEvent
  // alternative, in the same order.
  return names[event.index()];
}

Json to_json(const CliEvent& event) {
  Json out = std::visit(
      Overload{
          [](const SessionInit& e) {
            return Json{{"model", opt_text(e.model)}, {"tools", e.tools}};
          },
          [](const TextDelta& e) {
            return Json{{"text", e.text}};
          },
          [](const AssistantText& e) {
            return Json{{"text", e.text}};
          },
          [](const Thinking&) { return Json::object(); },
          [](const ToolRequested& e) {
            return Json{{"name", e.name}};
          },
          [](const TurnCompleted& e) {
            return Json{{"turn_id", e.turn_id},
                        {"model", opt_text(e.model)},
                        {"input_tokens", e.input_tokens},
                        {"cached_input_tokens", e.cached_input_tokens},
                        {"output_tokens", e.output_tokens},
                        {"cost_usd", e.cost_usd && std::isfinite(*e.cost_usd) ? Json(*e.cost_usd) : Json(nullptr)}};
          },
          [](const TurnFailed& e) {
            return Json{{"turn_id", e.turn_id}, {"error_kind", e.error_kind}, {"message", e.message}};
          },
          [](const ForbiddenTool& e) {
            return Json{{"name", e.name}};
          },
      },
      event);
  out["kind"] = std::string(kind_name(event));
  return out;
}

const char* classify_failure(std::string_view text, const std::vector<std::string>& quota_patterns) {
  // The fixed phrases are matched against the lowercased text, but the server's patterns below see
  // the text with its case as given.
  const std::string lower = unicode::lower(text);
  // Claude Code 2.1 says an expired sign-in as "Login expired · Run /login to sign in again, …".
  if (contains_any(
          lower, {"not logged in", "run /login", "login expired", "authentication", "invalid api key", "unauthorized"}))
    return "auth_expired";
  // A limit the service says is passing and not the account's ("Server is temporarily limiting requests (not your
  // usage limit)") leaves the seller's provider as it is: the text names "usage limit" only to deny it.
  if (contains_any(lower, {"temporarily limiting requests", "not your usage limit"})) return "unknown";
  RE2::Options options;
  options.set_log_errors(false);
  for (const auto& pattern : quota_patterns) {
    // Each pattern is compiled again on every call; with error logging off, a bad one is skipped
    // without output.
    RE2 re(pattern, options);
    if (!re.ok()) continue;
    if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re)) return "quota_exhausted";
  }
  // Example: "Rate limit reached" lowercases to "rate limit reached" and gives "quota_exhausted".
  if (contains_any(lower, {"usage limit", "rate limit", "limit reached", "quota"})) return "quota_exhausted";
  return "unknown";
}

std::optional<std::string> value_to_string(const Json& value) {
  // No conversion: a number such as 5 gives nothing.
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

namespace {

bool unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string trim_space(std::string_view text) {
  auto begin = text.begin();
  auto end = text.end();
  // Texts here are valid UTF-8; stop at anything that does not decode.
  while (begin != end) {
    auto it = begin;
    std::uint32_t cp = 0;
    if (utf8::internal::validate_next(it, end, cp) != utf8::internal::UTF8_OK || !unicode_space(cp)) break;
    begin = it;
  }
  while (end != begin) {
    auto start = end;
    do {
      --start;
    } while (start != begin && (static_cast<unsigned char>(*start) & 0xC0) == 0x80);
    auto it = start;
    std::uint32_t cp = 0;
    // The decoded character must end exactly at `end`; stray bytes left over stop the trimming.
    if (utf8::internal::validate_next(it, end, cp) != utf8::internal::UTF8_OK || it != end || !unicode_space(cp)) break;
    end = start;
  }
  return std::string(begin, end);
}

bool is_blank(std::string_view text) { return trim_space(text).empty(); }

std::string first_chars(std::string_view text, std::size_t count) {
  auto it = text.begin();
  for (std::size_t i = 0; i < count && it != text.end(); ++i) {
    // Texts here are valid UTF-8 (lines that are not end the reading), but stay safe on a stray byte.
    unsigned char c = static_cast<unsigned char>(*it);
    // The length comes from the lead byte; a continuation byte or a lead byte that is not valid
    // counts as one character.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // Clamped so that a sequence cut short at the end never goes past the text. Example:
    // first_chars("héllo", 2) gives "hé", three bytes.
    it += std::min<std::size_t>(len, static_cast<std::size_t>(text.end() - it));
  }
  return std::string(text.begin(), it);
}

std::string last_chars(std::string_view text, std::size_t count) {
  auto it = text.end();
  std::size_t n = 0;
  while (it != text.begin() && n < count) {
    --it;
    // Each byte that is not a continuation byte starts a character. Example: last_chars("héllo",
    // 4) counts o, l, l, then the lead byte of é, and gives "éllo".
    if ((static_cast<unsigned char>(*it) & 0xC0) != 0x80) ++n;
  }
  // Leave out continuation bytes whose lead byte fell outside the window.
  while (it != text.end() && (static_cast<unsigned char>(*it) & 0xC0) == 0x80) ++it;
  return std::string(it, text.end());
}

}  // namespace pelko::cli
