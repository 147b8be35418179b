#include "support/json.hpp"

#include <set>
#include <vector>

namespace pelko::json {

namespace {

// Builds the value like the library's own parser, but gives up past kMaxDepth open arrays and objects: the
// library's serialiser and comparisons recurse once per level, so a value nested a hundred thousand deep would
// overflow the stack wherever it goes next.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit DepthLimitedBuilder(Json& out) : Base(out, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<Json> parse(std::string_view text) {
  Json out;
  DepthLimitedBuilder builder(out);
  const bool clean = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
  if (builder.too_deep()) return Error("invalid JSON: nested too deep");
  if (!clean || builder.is_errored()) return Error("invalid JSON");
  return out;
}

namespace {

// SAX handler that builds nothing and only watches for a key given twice in one object.
struct DuplicateKeyCheck : nlohmann::json_sax<Json> {
  std::vector<std::set<std::string>> open;
  std::size_t depth = 0;
  bool duplicate = false;
  std::string duplicate_key;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (++depth > kMaxDepth) return false;
    open.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!open.back().insert(k).second) {
      duplicate = true;
      duplicate_key = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    --depth;
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return ++depth <= kMaxDepth; }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

Result<Json> parse_strict_object(std::string_view text) {
  DuplicateKeyCheck check;
  const bool clean = Json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
  if (check.duplicate) return Error("duplicate key \"" + check.duplicate_key + "\"");
  if (!clean) return Error("invalid JSON");
  auto parsed = parse(text);
  if (!parsed) return parsed;
  if (!parsed->is_object()) return Error("not an object");
  return parsed;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

const Json* find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string str(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool boolean(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::string> opt_str(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> opt_int(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (v && v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> opt_u64(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace pelko::json
