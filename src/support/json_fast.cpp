#include "support/json_fast.hpp"

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pelko::json {

namespace {

// A reader that has grown past this keeps its memory only until the parse that needed it ends.
constexpr std::size_t kFastParserKeep = 4u << 20;
static_assert(kPadding >= simdjson::SIMDJSON_PADDING);

// Builds the value from a simdjson document as the library's parser would from the same text: objects keep the
// last of repeated keys, integers below zero are signed and the others unsigned, and nesting past kMaxDepth is
// refused (the slow road then gives the error). Each string is copied once, from the document into its value.
// simdjson accepts a subset of what the library accepts (strict UTF-8, no unescaped control characters, no lone
// surrogates, integers within 64 bits) and reads numbers to the same values; the one thing its document does not
// tell is whether an integer 0 was written "-0", which the library keeps as a signed integer: the caller goes the
// slow road when that can be the case.
class DocumentBuild {
 public:
  bool build(simdjson::dom::element e, Json& out, std::size_t depth = 0) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
      case T::ARRAY: {
        if (depth + 1 > kMaxDepth) return false;
        const simdjson::dom::array items = e.get_array().value_unsafe();
        out = Json::array();
        auto& values = out.get_ref<Json::array_t&>();
        values.reserve(items.size());
        for (simdjson::dom::element child : items) {
          if (!build(child, values.emplace_back(), depth + 1)) return false;
        }
        return true;
      }
      case T::OBJECT: {
        if (depth + 1 > kMaxDepth) return false;
        const simdjson::dom::object members = e.get_object().value_unsafe();
        out = Json::object();
        auto& fields = out.get_ref<Json::object_t&>();
        for (simdjson::dom::key_value_pair field : members) {
          if (!build(field.value, fields[std::string(field.key)], depth + 1)) return false;
        }
        return true;
      }
      case T::INT64: {
        const std::int64_t v = e.get_int64().value_unsafe();
        if (v < 0) {
          out = v;
          return true;
        }
        if (v == 0) saw_zero_ = true;
        out = static_cast<std::uint64_t>(v);
        return true;
      }
      case T::UINT64:
        out = e.get_uint64().value_unsafe();
        return true;
      case T::DOUBLE:
        out = e.get_double().value_unsafe();
        return true;
      case T::STRING:
        out = std::string(e.get_string().value_unsafe());
        return true;
      case T::BOOL:
        out = e.get_bool().value_unsafe();
        return true;
      case T::NULL_VALUE:
        out = nullptr;
        return true;
    }
    return false;
  }
  bool saw_zero() const { return saw_zero_; }

 private:
  bool saw_zero_ = false;
};

}  // namespace

std::optional<Json> parse_quickly(std::string_view text, bool padded) {
  thread_local std::unique_ptr<simdjson::dom::parser> reader;
  if (!reader) reader = std::make_unique<simdjson::dom::parser>();
  auto doc = reader->parse(text.data(), text.size(), /*realloc_if_needed=*/!padded);
  std::optional<Json> out;
  if (!doc.error()) {
    Json value;
    DocumentBuild build;
    if (build.build(doc.value_unsafe(), value) && !(build.saw_zero() && text.find("-0") != std::string_view::npos)) {
      out = std::move(value);
    }
  }
  if (reader->capacity() > kFastParserKeep) reader.reset();
  return out;
}

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace pelko::json
