#pragma once
// The agent event set that both adapters produce, its JSON form (snake_case fields, keys in byte order), the
// agent-event queue, and the classification of an agent's error text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/queue.hpp"
#include "support/json.hpp"

namespace pelko::cli {

struct SessionInit {
  std::optional<std::string> model;
  std::vector<std::string> tools;
};
struct TextDelta {
  std::string text;
};
struct AssistantText {
  std::string text;
};
struct Thinking {};
struct ToolRequested {
  std::string name;
};
struct TurnCompleted {
  std::string turn_id;
  std::optional<std::string> model;
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<double> cost_usd;
};
struct TurnFailed {
  std::string turn_id;
  std::string error_kind;  // "auth_expired", "quota_exhausted", "unknown", "crash" or "interrupted"
  std::string message;
};
struct ForbiddenTool {
  std::string name;
};

// The failure of a turn that was stopped on purpose: the buyer's stop, or a newer turn taking its place.
inline constexpr char kInterruptedKind[] = "interrupted";
inline constexpr char kStoppedMessage[] = "Đã dừng theo yêu cầu.";

using CliEvent = std::variant<SessionInit, TextDelta, AssistantText, Thinking, ToolRequested, TurnCompleted, TurnFailed,
                              ForbiddenTool>;

using EventSender = runtime::Sender<CliEvent>;
using EventReceiver = runtime::Receiver<CliEvent>;

// "session_init", "text_delta", ...
std::string_view kind_name(const CliEvent& event);
// The event's JSON object: "kind" plus its fields; a cost that is absent or not finite is null.
Json to_json(const CliEvent& event);

// "auth_expired", "quota_exhausted" or "unknown". The server's quota patterns are untrusted: they run on a
// linear-time engine, and one that does not compile is skipped. A limit the text calls temporary and not the
// account's is "unknown", whatever the patterns and phrases say.
const char* classify_failure(std::string_view text, const std::vector<std::string>& quota_patterns);

// The text of a JSON string, nothing for any other value.
std::optional<std::string> value_to_string(const Json& value);

// White space in the Unicode sense removed from both ends; true when nothing else is left.
std::string trim_space(std::string_view text);
bool is_blank(std::string_view text);

// The first `count` Unicode scalar values of a UTF-8 text, or its last `count`.
std::string first_chars(std::string_view text, std::size_t count);
std::string last_chars(std::string_view text, std::size_t count);

}  // namespace pelko::cli
