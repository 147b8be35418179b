#include "support/json.hpp"

#include <set>
#include <vector>

namespace pelko::json {

Result<Json> parse(std::string_view text) {
  Json out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) return Error("invalid JSON");
  return out;
}

namespace {

// SAX handler that builds nothing and only watches for a key given twice in one object.
struct DuplicateKeyCheck : nlohmann::json_sax<Json> {
  std::vector<std::set<std::string>> open;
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
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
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
