/*
 * Handles the seller-side commands: detecting installed CLIs and probing one, registering this
 * machine with its CLI installations, syncing the machine, reading the seller state, and changing
 * pause, keep-awake and sessions. Shared seller data lives in SellerRuntime: quota patterns and
 * installs are read under shared locks, sessions under an awaited lock, and the flags are atomics.
 * Registration and sync both end in sync_machine, with links built from the application state.
 * Pause and keep-awake changes recompute the keep-awake wish through apply_keep_awake.
 */
#include "commands/seller.hpp"

#include <cstdlib>

#include "api/client.hpp"
#include "api/credentials.hpp"
#include "api/device.hpp"
#include "cli/detection.hpp"
#include "cli/events.hpp"
#include "commands/keep_awake.hpp"
#include "commands/sync_machine.hpp"
#include "probe/probe.hpp"
#include "runtime/offload.hpp"
#include "seller/resources.hpp"
#include "state/app_state.hpp"
#include "support/encoding.hpp"

namespace pelko::commands {

namespace {

constexpr char kNotDetected[] = "CLI không được tìm thấy trên máy";

std::vector<std::string> quota_patterns_of(seller::SellerRuntime& seller, const std::string& provider) {
  std::shared_lock l(seller.quota_patterns.m);
  auto it = seller.quota_patterns.map.find(provider);
  // An unknown provider gets no patterns; the vector is copied out, so the shared lock ends with
  // the function.
  return it == seller.quota_patterns.map.end() ? std::vector<std::string>{} : it->second;
}

Json install_json(const seller::InstallRecord& r) {
  return Json{{"installationId", r.installation_id},
              {"providerCode", r.provider_code},
              {"path", r.path},
              {"version", r.version},
              {"verified", r.verified},
              {"loggedIn", r.logged_in},
              {"rentalEnabled", r.rental_enabled}};
}

// The machine's display name: the given one when it holds more than white space, else the host name, else a
// default.
std::string display_name(const std::string& given) {
  // A name of only spaces falls back to the host name, and with no host name to the fixed default.
  if (!cli::is_blank(given)) return given;
  return api::host_name().value_or("Máy của tôi");
}

// Copies exactly seven report keys into the body; a key missing from the report is sent as null,
// and any other key is dropped.
Json installation_body(const Json& report) {
  Json body = Json::object();
  for (const char* key :
       {"providerCode", "version", "loggedIn", "probePassed", "failureReason", "capabilities", "models"}) {
    const Json* v = json::find(report, key);
    body[key] = v ? *v : Json(nullptr);
  }
  return body;
}

MachineSyncLinks sync_links(const std::shared_ptr<state::AppState>& state) {
  // The API client and the gateway slot are taken through state::slot, while the seller runtime is
  // shared directly.
  return {state::slot(state, &state::AppState::api), state->seller, state::slot(state, &state::AppState::gateway_link)};
}

lib::CommandResult synced(Result<Json> result) {
  if (!result) return lib::reject(result.error());
  return lib::resolve(*result);
}

}  // namespace

boost::asio::awaitable<lib::CommandResult> cli_detect(lib::CommandContext, Json) {
  OrderedJson list = OrderedJson::array();
  // OrderedJson keeps each install's keys in the order to_json wrote them.
  for (const auto& install : co_await cli::detect()) list.push_back(cli::to_json(install));
  co_return lib::resolve(list);
}

boost::asio::awaitable<lib::CommandResult> cli_probe(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const std::string provider = a.str("providerCode");
  if (a.failed()) co_return a.rejection();
  // Detection runs afresh on each probe, so a CLI that is no longer detected is reported as not
  // found.
  auto detected = co_await cli::detect();
  auto found = std::find_if(detected.begin(), detected.end(),
                            [&](const cli::CliInstall& c) { return c.provider_code == provider; });
  if (found == detected.end()) co_return lib::reject(kNotDetected);
  probe::ProbeOptions options;
  // Probe options stay at their defaults; only the provider's quota patterns vary.
  auto report = co_await probe::run(*found, quota_patterns_of(*ctx.state->seller, provider), options);
  co_return lib::resolve(probe::to_json(report));
}

boost::asio::awaitable<lib::CommandResult> seller_register(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const std::string name = a.str("displayName");
  const Json reports = a.value("reports");
  if (a.failed()) co_return a.rejection();
  // value accepts any JSON, so the array check is done here and reported through the same
  // argument-failure path.
  if (!reports.is_array()) {
    a.fail("reports", "invalid type: expected a sequence");
    co_return a.rejection();
  }
  auto& api = ctx.state->api;

  auto me = co_await api::request(api, std::string("GET"), std::string("/api/v1/me"), std::nullopt);
  if (!me) co_return lib::reject(me.error());
  // Only a boolean true skips onboarding; a missing or non-boolean flag onboards the user first.
  const Json* seller_flag = json::find(*me, "isSeller");
  if (!(seller_flag && seller_flag->is_boolean() && seller_flag->get<bool>())) {
    auto onboard =
        co_await api::request(api, std::string("POST"), std::string("/api/v1/seller/onboard"), Json::object());
    if (!onboard) co_return lib::reject(onboard.error());
  }
  // The device id comes from the "device-id" entry of the secret store, read on the blocking pool;
  // a missing entry rejects before any machine is created.
  auto device_id = co_await runtime::offload([] { return api::credential_get("device-id"); });
  if (!device_id) co_return lib::reject("device not registered");

  Json machine_body{{"deviceId", *device_id}, {"displayName", display_name(name)}};
  auto machine =
      co_await api::request(api, std::string("POST"), std::string("/api/v1/seller/machines"), std::move(machine_body));
  if (!machine) co_return lib::reject(machine.error());
  const std::string path =
      "/api/v1/seller/machines/" + encoding::percent_encode(json::str(*machine, "id")) + "/cli-installations";
  // Reports are posted one by one, and the first failure rejects, leaving earlier installations
  // already posted.
  for (const auto& report : reports) {
    auto posted = co_await api::request(api, std::string("POST"), path, installation_body(report));
    if (!posted) co_return lib::reject(posted.error());
  }
  auto links = sync_links(ctx.state);
  co_return synced(co_await sync_machine(std::move(links)));
}

boost::asio::awaitable<lib::CommandResult> seller_sync(lib::CommandContext ctx, Json) {
  auto links = sync_links(ctx.state);
  co_return synced(co_await sync_machine(std::move(links)));
}

boost::asio::awaitable<lib::CommandResult> seller_state(lib::CommandContext ctx, Json) {
  auto& seller = *ctx.state->seller;
  Json sessions = Json::array();
  {
    // The sessions lock is released before the installs lock is taken, so the two are never held
    // together.
    auto locked = co_await seller.sessions.lock();
    for (const auto& [id, handle] : *locked) sessions.push_back(id);
  }
  Json installs = Json::array();
  {
    std::shared_lock l(seller.installs.m);
    for (const auto& [id, record] : seller.installs.map) installs.push_back(install_json(record));
  }
  Json out{{"paused", seller.paused.load()},
           {"keepAwake", seller.keep_awake.load()},
           {"machineRentalEnabled", seller.rental_enabled.load()},
           {"installs", std::move(installs)},
           {"sessions", std::move(sessions)}};
  // Resource sources are gathered after both locks are released.
  out["sources"] = co_await seller::resources_snapshot(seller);
  co_return lib::resolve(out);
}

boost::asio::awaitable<lib::CommandResult> seller_set_paused(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const bool paused = a.boolean("paused");
  if (a.failed()) co_return a.rejection();
  ctx.state->seller->paused.store(paused);
  apply_keep_awake(*ctx.state->seller);
  // Only a pause change asks for a heartbeat through the gateway link; the keep-awake change does
  // not.
  request_heartbeat(ctx.state->gateway_link);
  co_return lib::resolve_null();
}

boost::asio::awaitable<lib::CommandResult> seller_set_keep_awake(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const bool keep = a.boolean("keepAwake");
  if (a.failed()) co_return a.rejection();
  ctx.state->seller->keep_awake.store(keep);
  apply_keep_awake(*ctx.state->seller);
  co_return lib::resolve_null();
}

boost::asio::awaitable<lib::CommandResult> seller_stop_session(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const std::string id = a.str("sessionId");
  if (a.failed()) co_return a.rejection();
  // The result of stop_session is sent back as JSON, with "seller-stopped" passed as the stop
  // reason.
  co_return lib::resolve(Json(co_await seller::stop_session(*ctx.state->seller, id, "seller-stopped")));
}

}  // namespace pelko::commands
