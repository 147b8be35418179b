#pragma once
// What a command receives and how it answers. A command resolves with one JSON value (carried as its text) or
// rejects with one text: a plain sentence, or "CODE|message" where a machine-readable code matters.
#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::lib {

struct CommandContext {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<AppHandle> app;
  std::string_view command;  // the command's own name, for messages
};

// The answer of a command: resolved with one JSON value, kept as its text, or rejected with one text. The two
// kinds are told apart by how the answer was built, never by the text, so an answer can be made only through
// resolve, resolve_null and reject below (and reject_coded, Args::rejection on top of them): a plain text does
// not convert into one.
class [[nodiscard]] CommandResult {
 public:
  // An empty rejection; only for frameworks that need a value before the real one is assigned.
  CommandResult() = default;

  bool ok() const { return ok_; }
  // The result's JSON text; only for a resolved answer.
  const std::string& json_text() const {
    assert(ok_);
    return text_;
  }
  // The rejection text; only for a rejected answer.
  const std::string& error_text() const {
    assert(!ok_);
    return text_;
  }
  // Either text, moved out: what the caller receives together with ok().
  std::string take_text() && { return std::move(text_); }

 private:
  CommandResult(bool ok, std::string text) : text_(std::move(text)), ok_(ok) {}
  friend CommandResult resolve(const Json& value);
  friend CommandResult resolve(const OrderedJson& value);
  friend CommandResult resolve(json::JsonText value);
  friend CommandResult resolve_null();
  friend CommandResult reject(std::string text);

  std::string text_;
  bool ok_ = false;
};

inline CommandResult resolve(const Json& value) { return CommandResult(true, json::dump(value)); }
inline CommandResult resolve(const OrderedJson& value) { return CommandResult(true, json::dump(value)); }
// An answer written as text by a JSON writer (json::TextWriter), for a result too large to build as a value first.
inline CommandResult resolve(json::JsonText value) { return CommandResult(true, std::move(value.text)); }
inline CommandResult resolve_null() { return CommandResult(true, "null"); }
inline CommandResult reject(std::string text) { return CommandResult(false, std::move(text)); }
// A failure as the page sees it: its outermost text (docs/architecture.md, "Errors").
inline CommandResult reject(const Error& error) { return reject(error.text()); }
// A bare text is not a result: a JSON string is resolved as resolve(Json(text)), a failure is reject(text).
CommandResult resolve(const std::string&) = delete;
CommandResult resolve(std::string_view) = delete;
CommandResult resolve(const char*) = delete;
// The "CODE|message" form.
inline CommandResult reject_coded(std::string_view code, std::string_view message) {
  return reject(std::string(code) + "|" + std::string(message));
}

using SyncCommand = CommandResult (*)(const CommandContext&, const Json& args);
using AsyncCommand = boost::asio::awaitable<CommandResult> (*)(CommandContext, Json args);

// Reads a command's arguments by key. The first problem is kept; check failed() before using the values, and
// answer with rejection(), the argument error that names the key, the command and the reason. Keys the command
// does not know are ignored.
class Args {
 public:
  Args(const CommandContext& ctx, Json args) : command_(ctx.command), args_(std::move(args)) {}
  Args(std::string_view command, Json args) : command_(command), args_(std::move(args)) {}

  std::string str(std::string_view key);
  std::optional<std::string> opt_str(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> opt_bool(std::string_view key);
  std::int64_t integer(std::string_view key);
  std::optional<std::int64_t> opt_integer(std::string_view key);
  std::vector<std::string> str_list(std::string_view key);
  std::optional<std::vector<std::string>> opt_str_list(std::string_view key);
  // Any JSON value that is present and not null.
  Json value(std::string_view key);
  // Any JSON value; null when missing.
  Json opt_value(std::string_view key);

  // Records a problem found by the command's own reading of a value (the first problem is kept).
  void fail(std::string_view key, std::string_view reason);

  bool failed() const { return error_.has_value(); }
  CommandResult rejection() const { return reject(error_.value_or("")); }

 private:
  const Json* lookup(std::string_view key, bool required);

  std::string_view command_;
  Json args_;
  std::optional<std::string> error_;
};

}  // namespace pelko::lib
