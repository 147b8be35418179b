#pragma once
// The account records that sign-in and token renewal replies carry.
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::api {

struct UserSummary {
  std::string id;
  std::string email;
  std::string displayName;
  std::optional<std::string> avatarUrl;
  std::string status;
  std::string accountType = "Buyer";
  bool isSeller = false;
  bool emailVerified = false;
  bool totpEnabled = false;
  std::vector<std::string> roles;

  bool operator==(const UserSummary&) const = default;
};

struct AuthResult {
  std::string accessToken;
  std::string refreshToken;
  UserSummary user;
};

// Reads a record from an object by its keys (unknown keys ignored) or from an array of exactly its values in field
// order. The error describes the first problem ("missing field `roles`"); a problem inside the user of a sign-in
// has the context "user" ("user: missing field `roles`" in full).
Result<UserSummary> read_user_summary(const Json& value);
Result<AuthResult> read_auth_result(const Json& value);

// The typed form, keys in field order (a command's own result), and the generic form, keys sorted.
OrderedJson to_ordered_json(const UserSummary& user);
Json to_json(const UserSummary& user);

}  // namespace pelko::api
