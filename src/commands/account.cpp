/*
 * Account commands called through the command layer. Login posts the credentials, together with
 * the stored device id, to the auth endpoint, stores the returned session and then makes sure a
 * device is registered. Logout first drops the gateway link and the in-memory device keys, then
 * signs out of the API. auth_state restores a session through a refresh when none is loaded,
 * registers the device once, and reports the user, device id and gateway state. api_request
 * forwards a request only after it has checked the path prefix, the method token and the
 * idempotency key.
 */
#include "commands/account.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "api/base_url.hpp"
#include "api/client.hpp"
#include "api/credentials.hpp"
#include "commands/device.hpp"
#include "runtime/offload.hpp"
#include "state/app_state.hpp"

namespace pelko::commands {
namespace {

// An HTTP method token (RFC 9110): one or more of the token characters.
bool is_method_token(std::string_view m) {
  // An empty method is not a token, even though all_of would accept an empty range.
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](unsigned char c) {
    // For example, "GET" and "M-SEARCH" pass, while "GE T" and "GET/" fail.
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string upper(std::string s) {
  // Each char is converted through unsigned char, as std::toupper requires for values outside the
  // ASCII range.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json login_body(const std::string& email, const std::string& password, const std::optional<std::string>& totp,
                const std::optional<std::string>& device_id) {
  // An empty TOTP code is sent as null, the same as when no code was given.
  return Json{{"email", email},
              {"password", password},
              {"totpCode", totp && !totp->empty() ? Json(*totp) : Json(nullptr)},
              {"deviceId", text_or_null(device_id)}};
}

Json auth_state_result(const std::optional<api::UserSummary>& user, const std::optional<std::string>& device_id,
                       bool gateway_connected) {
  return Json{{"user", user ? api::to_json(*user) : Json(nullptr)},
              {"deviceId", text_or_null(device_id)},
              {"apiUrl", api::base_url()},
              {"version", PELKO_VERSION},
              {"gatewayConnected", gateway_connected}};
}

}  // namespace

boost::asio::awaitable<lib::CommandResult> login(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const std::string email = a.str("email");
  const std::string password = a.str("password");
  const std::optional<std::string> totp = a.opt_str("totp");
  if (a.failed()) co_return a.rejection();

  // The credential store is read through runtime::offload rather than inline on the coroutine's
  // executor.
  auto device_id = co_await runtime::offload([] { return api::credential_get("device-id"); });
  auto reply = co_await api::send_request(ctx.state->api, std::string("POST"), std::string("/api/v1/auth/login"),
                                          login_body(email, password, totp, device_id), std::nullopt);
  if (!reply) co_return lib::reject(api::coded(reply.error()));
  auto parsed = api::parse_auth_result(*reply);
  if (!parsed) co_return lib::reject(api::coded(parsed.error()));
  // The session is stored before the device step, so a failure in ensure_device still leaves the
  // user signed in.
  auto user = co_await api::store_auth(ctx.state->api, std::move(*parsed));
  if (!user) co_return lib::reject(api::coded(user.error()));

  if (auto ready = co_await ensure_device(ctx.app, ctx.state); !ready) co_return lib::reject(ready.error());
  co_return lib::resolve(api::to_ordered_json(*user));
}

boost::asio::awaitable<lib::CommandResult> logout(lib::CommandContext ctx, Json) {
  std::optional<gateway::GatewayHandle> link;
  {
    std::lock_guard l(ctx.state->gateway_link.m);
    // The link is swapped out under the mutex and shut down after the mutex is released, so the
    // lock covers only the exchange.
    link = std::exchange(ctx.state->gateway_link.value, std::nullopt);
  }
  if (link) link->shutdown->trigger();
  link.reset();
  {
    std::lock_guard l(ctx.state->device_keys.m);
    // The cached device keys are cleared before the API logout, so no later command reuses them
    // for a different account.
    ctx.state->device_keys.value.reset();
  }
  co_await api::logout(ctx.state->api);
  co_return lib::resolve_null();
}

boost::asio::awaitable<lib::CommandResult> auth_state(lib::CommandContext ctx, Json) {
  auto user = api::current_user(ctx.state->api);
  if (!user) {
    // A refresh that fails is ignored, and the state is then reported as signed out.
    auto restored = co_await api::refresh(ctx.state->api);
    if (restored) user = std::move(*restored);
  }
  if (user) {
    auto ready = co_await ensure_device_once(ctx.app, device_slots(ctx.state), user->id);
    if (!ready) co_return lib::reject(ready.error());
  }
  // The user is read again because the refresh or the device step may have changed it.
  const auto now = api::current_user(ctx.state->api);
  // The device id in memory is tried first, but only when it belongs to the current user.
  // Otherwise the id saved in the credential store is used.
  auto device_id = now ? device_in_memory(ctx.state->device_keys, now->id) : std::nullopt;
  if (!device_id) device_id = co_await runtime::offload([] { return api::credential_get("device-id"); });
  // A page loaded after the gateway connected (a reload) has missed its event: it reads the state here.
  const auto link = ctx.state->gateway();
  const bool connected = link && link->connected->load();
  co_return lib::resolve(auth_state_result(now, device_id, connected));
}

boost::asio::awaitable<lib::CommandResult> api_request(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const std::string method_arg = a.str("method");
  const std::string path = a.str("path");
  const Json body = a.opt_value("body");
  const auto idempotency_key = a.opt_str("idempotencyKey");
  if (a.failed()) co_return a.rejection();

  // "/api/v1/" is itself 8 characters, and rfind at position 0 checks the prefix. For example,
  // "/api/v2/x" and "api/v1/x" are both refused before is_safe_path runs.
  if (path.size() < 8 || path.rfind("/api/v1/", 0) != 0 || !api::is_safe_path(path))
    co_return lib::reject("invalid path");
  // Lower-case input is accepted because the method is upper-cased first: "patch" is sent as
  // "PATCH".
  const std::string method = upper(method_arg);
  if (!is_method_token(method)) co_return lib::reject("invalid HTTP method");
  if (idempotency_key && !api::is_valid_idempotency_key(*idempotency_key))
    co_return lib::reject("invalid idempotency key");

  std::optional<Json> payload;
  // A JSON null body, or one that was not given, means the request is sent with no body.
  if (!body.is_null()) payload = body;
  auto reply = co_await api::request(ctx.state->api, method, path, std::move(payload), idempotency_key);
  if (!reply) co_return lib::reject(api::coded(reply.error()));
  co_return lib::resolve(*reply);
}

}  // namespace pelko::commands
