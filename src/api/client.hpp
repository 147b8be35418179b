#pragma once
// The marketplace API client: base address, the shared HTTP client and the signed-in user's slots. Copies share
// the token and user slots and the renewal lock. Every call goes through send_request (one exchange) or request
// (one token renewal and one retry on status 401).
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "api/error.hpp"
#include "api/http.hpp"
#include "api/records.hpp"
#include "runtime/async_mutex.hpp"
#include "support/json.hpp"

namespace pelko::api {

struct DeviceKeys;  // this device's key pairs, in memory

struct ApiClient {
  std::string base_url;
  std::shared_ptr<HttpClient> http_client = std::make_shared<HttpClient>();

  struct TokenSlot {
    mutable std::shared_mutex m;
    std::optional<std::string> value;
  };
  struct UserSlot {
    mutable std::shared_mutex m;
    std::shared_ptr<const UserSummary> value;
  };
  std::shared_ptr<TokenSlot> access_token = std::make_shared<TokenSlot>();
  std::shared_ptr<UserSlot> current_user = std::make_shared<UserSlot>();
  std::shared_ptr<runtime::AsyncMutex> refresh_lock = std::make_shared<runtime::AsyncMutex>();
};

using ApiResult = Result<Json>;  // a failure carries its ApiError (api_error_of)
template <class T>
using Awaitable = boost::asio::awaitable<T>;

// Copies of the in-memory slots (the lock is held only for the copy).
std::optional<std::string> access_token(const ApiClient& client);
std::optional<UserSummary> current_user(const ApiClient& client);
// Forgets the access token and the user held in memory.
void clear_session(const ApiClient& client);

// True when the path can be put after the base address as it is: no blank, control character or "#", and no ".."
// segment.
bool is_safe_path(std::string_view path);

// One exchange, no renewal. `token` is sent as the bearer token when given. `idempotency_key`, when given, is sent
// as the Idempotency-Key header; without one, a request that must not be repeated gets a fresh key.
Awaitable<ApiResult> send_request(ApiClient client, std::string method, std::string path, std::optional<Json> body,
                                  std::optional<std::string> token,
                                  std::optional<std::string> idempotency_key = std::nullopt);

// The authenticated call: the current access token, and on status 401 one renewal and one retry. The retry carries
// the same idempotency key as the first try (the caller's, or one made here when the request needs one).
Awaitable<ApiResult> request(ApiClient client, std::string method, std::string path, std::optional<Json> body,
                             std::optional<std::string> idempotency_key = std::nullopt);

// A caller-supplied idempotency key is 1 to 128 letters, digits, "-" or "_".
bool is_valid_idempotency_key(std::string_view key);
Awaitable<ApiResult> get_json(ApiClient client, std::string path);
Awaitable<ApiResult> post_json(ApiClient client, std::string path, Json body);

// Renews the tokens with the stored refresh token; renewals run one after another.
Awaitable<Result<UserSummary>> refresh(ApiClient client);

// Stores a sign-in: the refresh token into the secret store first ("KEYRING" on failure, memory untouched), then
// the access token and the user in memory. Returns the user.
Awaitable<Result<UserSummary>> store_auth(ApiClient client, AuthResult result);

// Reads a sign-in or renewal reply ("PARSE" with the reader's description on failure).
Result<AuthResult> parse_auth_result(const Json& value);

// Signs out: revokes the stored refresh token at the server (outcome ignored), deletes "refresh-token" and
// "device-id", forgets the access token and the user. Never fails.
Awaitable<void> logout(ApiClient client);

}  // namespace pelko::api
