#pragma once
// The result of one workspace tool and the reading of its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace pelko::workspace {

struct ToolOutcome {
  std::string content;               // the text sent to the agent; the error text on failure
  std::vector<std::string> touched;  // relative "/"-separated paths the tool changed
  bool ok = true;
  // Nothing to answer: the buyer left before the call could run (its question was withdrawn). The seller sends the
  // call again when the buyer joins the session again.
  bool unanswered = false;
};

namespace tools {

inline ToolOutcome tool_error(std::string text) { return ToolOutcome{std::move(text), {}, false}; }

// The value when it is a JSON text, otherwise the empty text (so a missing path names the project root).
inline std::string arg_str(const Json& args, std::string_view key) { return json::str(args, key); }

// The value when it is a non-negative JSON integer; anything else counts as missing.
inline std::optional<std::uint64_t> arg_uint(const Json& args, std::string_view key) {
  const Json* v = args.is_object() ? json::find(args, key) : nullptr;
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// True only for the JSON value true.
inline bool arg_true(const Json& args, std::string_view key) {
  const Json* v = args.is_object() ? json::find(args, key) : nullptr;
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace tools
}  // namespace pelko::workspace
