/*
 * Decodes the account records of sign-in and token-renewal replies from JSON, and writes
 * UserSummary back out. FieldReader walks the fields in declaration order: for an array it takes
 * the next position, and for an object it looks up the key. It keeps only the first problem, and
 * after that every field call returns nothing. read_auth_result hands its "user" member to
 * read_user_summary. user_json serialises in field order into either JSON type.
 */
#include "api/records.hpp"

#include "support/try.hpp"

namespace pelko::api {
namespace {

// Reads a record's fields either by key from an object or by position from an array of exactly `count` values.
class FieldReader {
 public:
  // A wrong-length array, or a value that is neither array nor object, sets the error at once.
  // Every later field call then returns nullptr and leaves its target at the default.
  FieldReader(const Json& v, std::size_t count) : v_(v) {
    if (v.is_array() && v.size() != count) {
      error_ = "invalid length " + std::to_string(v.size()) + ", expected " + std::to_string(count) + " elements";
    } else if (!v.is_array() && !v.is_object()) {
      error_ = "invalid type: " + std::string(v.type_name()) + ", expected a record";
    }
  }

  // The field's value, or nullptr when it is absent (an error unless `optional`).
  const Json* field(const char* key, bool optional = false) {
    if (error_) return nullptr;
    const Json* out = nullptr;
    if (v_.is_array()) {
      out = &v_[index_];
    } else if (auto it = v_.find(key); it != v_.end()) {
      out = &*it;
    }
    // The position also advances for absent optional fields, which keeps array positions aligned.
    // Callers must make exactly `count` field calls in order; read_user_summary makes ten and
    // read_auth_result makes three, matching the counts they pass.
    ++index_;
    if (!out && !optional) error_ = std::string("missing field `") + key + "`";
    return out;
  }

  void text(const char* key, std::string& into) {
    if (const Json* f = field(key)) {
      if (f->is_string()) into = f->get<std::string>();
      else mistyped(key, *f, "a string");
    }
  }
  void flag(const char* key, bool& into) {
    if (const Json* f = field(key)) {
      if (f->is_boolean()) into = f->get<bool>();
      else mistyped(key, *f, "a boolean");
    }
  }
  void mistyped(const char* key, const Json& f, const char* expected) {
    // Only the first error is kept; a later mistyped field does not replace it.
    if (!error_) error_ = std::string("invalid type for `") + key + "`: " + f.type_name() + ", expected " + expected;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  const Json& v_;
  std::size_t index_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

Result<UserSummary> read_user_summary(const Json& value) {
  UserSummary u;
  FieldReader r(value, 10);
  r.text("id", u.id);
  r.text("email", u.email);
  r.text("displayName", u.displayName);
  // avatarUrl may be absent or null, and either leaves it empty.
  if (const Json* f = r.field("avatarUrl", true)) {
    if (f->is_string()) u.avatarUrl = f->get<std::string>();
    else if (!f->is_null()) r.mistyped("avatarUrl", *f, "a string or null");
  }
  r.text("status", u.status);
  // accountType may be absent, which keeps the "Buyer" default, but null is refused.
  if (const Json* f = r.field("accountType", true)) {
    if (f->is_string()) u.accountType = f->get<std::string>();
    else r.mistyped("accountType", *f, "a string");
  }
  r.flag("isSeller", u.isSeller);
  r.flag("emailVerified", u.emailVerified);
  r.flag("totpEnabled", u.totpEnabled);
  // A role that is not a string stops the loop, and the error below refuses the whole record.
  if (const Json* f = r.field("roles")) {
    if (!f->is_array()) r.mistyped("roles", *f, "a list of strings");
    else
      for (const auto& role : *f) {
        if (!role.is_string()) {
          r.mistyped("roles", role, "a string");
          break;
        }
        u.roles.push_back(role.get<std::string>());
      }
  }
  if (const auto& failed = r.error()) return Error(*failed);
  return u;
}

Result<AuthResult> read_auth_result(const Json& value) {
  AuthResult a;
  FieldReader r(value, 3);
  r.text("accessToken", a.accessToken);
  r.text("refreshToken", a.refreshToken);
  if (const Json* f = r.field("user")) {
    // The reader's description is all a person reads of a refused record, so it names the field's place itself.
    auto user = read_user_summary(*f);
    if (!user) return Error("user: " + user.error().text());
    a.user = std::move(*user);
  }
  if (const auto& failed = r.error()) return Error(*failed);
  return a;
}

namespace {

template <class J>
J user_json(const UserSummary& u) {
  J out = J::object();
  out["id"] = u.id;
  out["email"] = u.email;
  out["displayName"] = u.displayName;
  // An empty avatarUrl is written as null, so the key is always present.
  out["avatarUrl"] = u.avatarUrl ? J(*u.avatarUrl) : J(nullptr);
  out["status"] = u.status;
  out["accountType"] = u.accountType;
  out["isSeller"] = u.isSeller;
  out["emailVerified"] = u.emailVerified;
  out["totpEnabled"] = u.totpEnabled;
  out["roles"] = u.roles;
  return out;
}

}  // namespace

// OrderedJson keeps the insertion order of user_json; Json, by the header, sorts the keys.
OrderedJson to_ordered_json(const UserSummary& u) { return user_json<OrderedJson>(u); }

Json to_json(const UserSummary& u) { return user_json<Json>(u); }

}  // namespace pelko::api
