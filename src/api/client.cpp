/*
 * Sends marketplace API calls and keeps the signed-in session. request reads the current access
 * token and passes it to send_request. On a 401 it calls refresh, which waits on the shared
 * refresh_lock, trades the stored refresh token for a new sign-in and hands it to store_auth;
 * request then retries once. send_request checks the path and key, builds the headers, runs the
 * blocking HTTP exchange through runtime::offload and turns the reply into a JSON value or an
 * ApiError. Every ApiClient copy points at the same slots, so a renewal in one coroutine is seen
 * by all. logout asks the server to revoke, then deletes the stored entries and clears the slots.
 */
#include "api/client.hpp"

#include <cctype>
#include <mutex>

#include "api/credentials.hpp"
#include "runtime/offload.hpp"
#include "support/ids.hpp"
#include "support/log.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::api {
namespace {

constexpr const char* kDefaultMessage = "\u0110\u00e3 c\u00f3 l\u1ed7i x\u1ea3y ra.";  // "Đã có lỗi xảy ra."
// Put in front of the transport error text when no HTTP reply arrived at all (status 0, code
// "NETWORK").
constexpr const char* kNetworkPrefix =
    "Kh\u00f4ng k\u1ebft n\u1ed1i \u0111\u01b0\u1ee3c m\u00e1y ch\u1ee7 Pelko: ";  // "Không kết nối được máy chủ Pelko:
                                                                                   // "
constexpr const char* kNotSignedIn = "Ch\u01b0a \u0111\u0103ng nh\u1eadp.";  // "Chưa đăng nhập."

// A suffix longer than s gives false before substr is reached; ends_with("/api/v1/orders",
// "/orders") is true.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Requests that create something the server must not create twice carry a key.
bool needs_idempotency_key(std::string_view method, std::string_view path) {
  // Only POST qualifies. "confirm-payment" may appear anywhere in the path, query included, but
  // the others must end it, so "/orders?x=1" gets no key.
  return method == "POST" && (ends_with(path, "/orders") || ends_with(path, "/orders/quick") ||
                              path.find("confirm-payment") != std::string_view::npos || ends_with(path, "/topups") ||
                              ends_with(path, "/withdrawals"));
}

// The reply value: null for an empty body, the JSON value, or a JSON string of a body that is not JSON.
Json reply_value(const std::string& body) {
  // An empty body becomes null, so a 2xx reply with no content looks the same as a 204.
  if (body.empty()) return nullptr;
  std::string text = unicode::lossy(body);
  if (auto parsed = json::parse(text)) return std::move(*parsed);
  // A body that does not parse as JSON, such as an HTML error page, is kept as a string instead of
  // failing.
  return Json(std::move(text));
}

// Only string "code" and "detail" fields of an object body are used; a 500 whose body is the
// string "oops" yields code "ERROR" and the default message.
Error reply_error(std::uint16_t status, const Json& value) {
  std::string code = "ERROR";
  std::string message = kDefaultMessage;
  if (value.is_object()) {
    if (auto it = value.find("code"); it != value.end() && it->is_string()) code = it->get<std::string>();
    if (auto it = value.find("detail"); it != value.end() && it->is_string()) message = it->get<std::string>();
  }
  return api_error(status, std::move(code), std::move(message));
}

// The query is cut so that logged paths carry no parameters: "/a?x=1" is logged as "/a".
std::string path_for_log(std::string_view path) { return std::string(path.substr(0, path.find('?'))); }

}  // namespace

// A shared lock lets readers copy at the same time; store_auth, refresh and clear_session take the
// unique lock to write.
std::optional<std::string> access_token(const ApiClient& client) {
  std::shared_lock l(client.access_token->m);
  return client.access_token->value;
}

// Returns a copy of the UserSummary rather than the shared pointer.
std::optional<UserSummary> current_user(const ApiClient& client) {
  std::shared_lock l(client.current_user->m);
  if (!client.current_user->value) return std::nullopt;
  return *client.current_user->value;
}

// Each slot is locked in its own scope, so the two locks are never held together; a reader may see
// the token gone while the user is still set.
void clear_session(const ApiClient& client) {
  {
    std::unique_lock l(client.access_token->m);
    client.access_token->value.reset();
  }
  std::unique_lock l(client.current_user->m);
  client.current_user->value.reset();
}

// Bytes up to 0x20 (space and control characters), DEL and "#" are refused anywhere, query
// included.
bool is_safe_path(std::string_view path) {
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7F || c == '#') return false;
  }
  // ".." is looked for only in the part before "?".
  const std::string_view route = path.substr(0, path.find('?'));
  std::size_t start = 0;
  // The <= also checks the last segment; "/a/.." splits into "", "a" and "..", and the third
  // fails.
  while (start <= route.size()) {
    const std::size_t end = std::min(route.find('/', start), route.size());
    if (route.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_valid_idempotency_key(std::string_view key) {
  // The cast through unsigned char keeps std::isalnum defined for bytes above 0x7F.
  if (key.empty() || key.size() > 128) return false;
  for (unsigned char c : key) {
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

Awaitable<ApiResult> send_request(ApiClient client, std::string method, std::string path, std::optional<Json> body,
                                  std::optional<std::string> token, std::optional<std::string> idempotency_key) {
  // Checked before anything is built, so an unsafe path fails with status 0 and no network
  // traffic.
  if (!is_safe_path(path)) co_return api_error(0, "ERROR", "invalid path");

  HttpRequest req;
  req.method = method;
  // The path is appended unchanged, which is why is_safe_path has to run first.
  req.url = client.base_url + path;
  req.headers.push_back(std::string("X-Client-Version: ") + PELKO_VERSION);
  if (token) req.headers.push_back("Authorization: Bearer " + *token);
  if (idempotency_key) {
    // A bad caller key fails the call with status 0; it is never replaced by a generated one.
    if (!is_valid_idempotency_key(*idempotency_key)) co_return api_error(0, "ERROR", "invalid idempotency key");
    req.headers.push_back("Idempotency-Key: " + *idempotency_key);
  } else if (needs_idempotency_key(method, path)) {
    req.headers.push_back("Idempotency-Key: " + ids::uuid_v4());
  }
  if (body) {
    req.headers.push_back("Content-Type: application/json");
    req.body = json::dump(*body);
  }

  const HttpClient& http = *client.http_client;
  // Capturing http and req by reference works because this frame stays suspended until offload
  // returns.
  auto reply = co_await runtime::offload([&http, &req] { return perform(http, req); });
  if (!reply) {
    log::get("api").debug("{} {}: no reply: {}", method, path_for_log(path), reply.error().full());
    // Status 0 with code "NETWORK" marks a failure with no HTTP reply; request does not renew on
    // it.
    co_return api_error(0, "NETWORK", kNetworkPrefix + reply.error().text());
  }
  const auto status = static_cast<std::uint16_t>(reply->status);
  log::get("api").debug("{} {} -> {}", method, path_for_log(path), status);
  // A 204 returns null without reading the body.
  if (status == 204) co_return Json(nullptr);
  Json value = reply_value(reply->body);
  // Any other 2xx returns the body's value; everything else, 3xx included, becomes an ApiError
  // carrying the status.
  if (status >= 200 && status <= 299) co_return value;
  co_return reply_error(status, value);
}

Awaitable<ApiResult> request(ApiClient client, std::string method, std::string path, std::optional<Json> body,
                             std::optional<std::string> idempotency_key) {
  // The key is fixed before the first try so that the retry after renewal sends the same one.
  if (!idempotency_key && needs_idempotency_key(method, path)) idempotency_key = ids::uuid_v4();
  auto token = access_token(client);
  auto first = co_await send_request(client, method, path, body, std::move(token), idempotency_key);
  // Success, and every failure other than 401 (network failures at status 0 included), is returned
  // as it is.
  if (first || api_error_of(first.error()).status != 401) co_return first;
  // When renewal fails, its error is returned in place of the 401.
  PELKO_CO_TRY_STATUS(co_await refresh(client));
  // Read again because refresh left the new token in the shared slot.
  token = access_token(client);
  // A second 401 is returned as it is; there is no further renewal.
  co_return co_await send_request(client, std::move(method), std::move(path), std::move(body), std::move(token),
                                  std::move(idempotency_key));
}

Awaitable<ApiResult> get_json(ApiClient client, std::string path) {
  co_return co_await request(std::move(client), std::string("GET"), std::move(path), std::nullopt);
}

Awaitable<ApiResult> post_json(ApiClient client, std::string path, Json body) {
  co_return co_await request(std::move(client), std::string("POST"), std::move(path), std::move(body));
}

Awaitable<Result<UserSummary>> refresh(ApiClient client) {
  // Held for the whole renewal, so concurrent 401s renew one after another; each renewal still
  // reads the store and calls the server.
  auto guard = co_await client.refresh_lock->lock();
  auto stored = co_await runtime::offload([] { return credential_get("refresh-token"); });
  // With no stored refresh token this reports 401 UNAUTHENTICATED without a network call.
  if (!stored) co_return api_error(401, "UNAUTHENTICATED", kNotSignedIn);

  Json body = Json::object();
  body["refreshToken"] = *stored;
  // Uses send_request, not request, so a 401 here cannot lead into another refresh; no bearer
  // token is sent.
  auto reply = co_await send_request(client, std::string("POST"), std::string("/api/v1/auth/refresh"), std::move(body),
                                     std::nullopt);
  if (!reply) {
    // Only 401 or 403 deletes the stored refresh token and drops the access token; other failures
    // keep both for a later try, and the user slot stays as it is.
    if (const auto status = api_error_of(reply.error()).status; status == 401 || status == 403) {
      co_await runtime::offload([] { credential_delete("refresh-token"); });
      std::unique_lock l(client.access_token->m);
      client.access_token->value.reset();
    }
    co_return std::move(reply).error();
  }
  // A reply that does not read as an AuthResult returns "PARSE" and stores nothing.
  PELKO_CO_TRY(auto parsed, parse_auth_result(*reply));
  co_return co_await store_auth(client, std::move(parsed));
}

Awaitable<Result<UserSummary>> store_auth(ApiClient client, AuthResult result) {
  // The secret store is written first so that memory changes only once the refresh token is kept.
  auto saved = co_await runtime::offload([&result] { return credential_set("refresh-token", result.refreshToken); });
  if (!saved) co_return api_error(0, "KEYRING", saved.error().text());
  {
    std::unique_lock l(client.access_token->m);
    client.access_token->value = std::move(result.accessToken);
  }
  {
    std::unique_lock l(client.current_user->m);
    // A fresh const object replaces the pointer instead of being changed in place.
    client.current_user->value = std::make_shared<const UserSummary>(result.user);
  }
  co_return std::move(result.user);
}

Result<AuthResult> parse_auth_result(const Json& value) {
  auto parsed = read_auth_result(value);
  if (!parsed) return api_error(0, "PARSE", parsed.error().text());
  return std::move(*parsed);
}

Awaitable<void> logout(ApiClient client) {
  // The server is asked to revoke only when a refresh token is stored.
  auto stored = co_await runtime::offload([] { return credential_get("refresh-token"); });
  if (stored) {
    Json body = Json::object();
    body["refreshToken"] = *stored;
    (void)co_await send_request(client, std::string("POST"), std::string("/api/v1/auth/logout"), std::move(body),
                                std::nullopt);
  }
  // Runs after the revocation call, which needs the token, and whatever its outcome was.
  co_await runtime::offload([] {
    credential_delete("refresh-token");
    credential_delete("device-id");
  });
  clear_session(client);
}

}  // namespace pelko::api
