#pragma once
// Two JSON shapes: generic values, whose objects keep their keys in ascending byte order whatever the insertion
// order (messages, frames, most results), and typed records, written in their field order.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

// Both shapes' members are compiled once, in support/json_instances.cpp, instead of in every unit that uses them.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace pelko {

using Json = nlohmann::json;                 // generic value, keys sorted (std::map)
using OrderedJson = nlohmann::ordered_json;  // typed record, keys in insertion order

namespace json {

// The deepest nesting of arrays and objects a parse accepts. Every text from outside (peers, servers, agents, the
// page, stored files) is read with parse, so nothing downstream ever recurses deeper than this.
inline constexpr std::size_t kMaxDepth = 128;

// Parses text; a syntax error, trailing text or nesting beyond kMaxDepth is an error (no exceptions escape).
Result<Json> parse(std::string_view text);
// The same for a text followed in memory by at least kPadding more readable bytes (whatever they hold): a large
// text is then read where it lies instead of being copied first.
inline constexpr std::size_t kPadding = 64;
Result<Json> parse_padded(std::string_view text);
// Parses text that must hold an object with no key repeated at any depth.
Result<Json> parse_strict_object(std::string_view text);

// Compact serialisation. Invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);
// The same into out, replacing what it held but keeping its memory (a sender's buffer reused for every message).
void dump_into(const Json& value, std::string& out);

// A JSON text written by this program's own writers (dump, TextWriter), kept apart from any other text: an answer
// made as text is resolved only from one of these.
struct JsonText {
  std::string text;
};

// Writes one JSON text piece by piece into `out` (appended), for a large answer made of many small records: the same
// bytes dump() writes for the value they make, without building that value first. raw() takes punctuation and
// literals as they are; string() writes a JSON string, invalid UTF-8 replaced as dump() replaces it.
class TextWriter {
 public:
  explicit TextWriter(std::string& out);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  void raw(std::string_view json) { out_.append(json); }
  void string(const std::string& s);

 private:
  struct Impl;
  std::string& out_;
  std::unique_ptr<Impl> impl_;
};

// Readers that look a field up by name and treat a missing or mistyped field as empty/false/absent.
std::string str(const Json& obj, std::string_view key);
bool boolean(const Json& obj, std::string_view key);
std::optional<std::string> opt_str(const Json& obj, std::string_view key);
std::optional<std::int64_t> opt_int(const Json& obj, std::string_view key);
std::optional<std::uint64_t> opt_u64(const Json& obj, std::string_view key);
const Json* find(const Json& obj, std::string_view key);

}  // namespace json
}  // namespace pelko
