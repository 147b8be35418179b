/*
 * Implements Args' typed readers over a JSON object of command arguments. Each required accessor
 * first calls lookup with required set, which records "missing" or "null" problems. It then reuses
 * the optional accessor, which records type problems. Only the first problem is stored, and each
 * reader returns an empty default or nullopt on failure, so callers check failed() once after
 * reading everything.
 */
#include "lib/command.hpp"

namespace pelko::lib {

void Args::fail(std::string_view key, std::string_view reason) {
  // Later problems never overwrite the first, so rejection() names the earliest bad key.
  if (error_) return;
  error_ =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
}

const Json* Args::lookup(std::string_view key, bool required) {
  // Arguments that are not an object make every key read as missing.
  const Json* v = args_.is_object() ? json::find(args_, key) : nullptr;
  if (!v || v->is_null()) {
    if (required) fail(key, v ? "null where a value is required" : "missing required key");
    return nullptr;
  }
  return v;
}

std::string Args::str(std::string_view key) {
  // The second lookup inside opt_str passes required = false, so it adds no duplicate problem. A
  // wrong type is still recorded there.
  if (!lookup(key, true)) return "";
  return opt_str(key).value_or("");
}

std::optional<std::string> Args::opt_str(std::string_view key) {
  const Json* v = lookup(key, false);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    fail(key, "invalid type: expected a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) {
  if (!lookup(key, true)) return false;
  return opt_bool(key).value_or(false);
}

std::optional<bool> Args::opt_bool(std::string_view key) {
  const Json* v = lookup(key, false);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    fail(key, "invalid type: expected a boolean");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::int64_t Args::integer(std::string_view key) {
  if (!lookup(key, true)) return 0;
  return opt_integer(key).value_or(0);
}

std::optional<std::int64_t> Args::opt_integer(std::string_view key) {
  const Json* v = lookup(key, false);
  if (!v) return std::nullopt;
  // Only integral JSON numbers pass, so 1.0 is rejected.
  if (!v->is_number_integer()) {
    fail(key, "invalid type: expected an integer");
    return std::nullopt;
  }
  return v->get<std::int64_t>();
}

std::vector<std::string> Args::str_list(std::string_view key) {
  if (!lookup(key, true)) return std::vector<std::string>{};
  return opt_str_list(key).value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> Args::opt_str_list(std::string_view key) {
  const Json* v = lookup(key, false);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    fail(key, "invalid type: expected a sequence");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : *v) {
    // One non-string element rejects the whole list, and nullopt is returned rather than a partial
    // list.
    if (!item.is_string()) {
      fail(key, "invalid type: expected a sequence of strings");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

Json Args::value(std::string_view key) {
  // Present and non-null is required, and the value is returned by copy. A missing or null key
  // yields a null Json plus a recorded problem.
  const Json* v = lookup(key, true);
  return v ? *v : Json();
}

Json Args::opt_value(std::string_view key) {
  const Json* v = lookup(key, false);
  return v ? *v : Json();
}

}  // namespace pelko::lib
