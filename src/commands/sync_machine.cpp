/*
 * Fetches the server's seller machines, picks this device's entry and joins its installations with
 * the agents detected here. The helpers only read JSON; sync_machine writes the shared state, the
 * rental flag and the install map, which it swaps whole under its mutex. It then re-applies
 * keep-awake, pokes the gateway and answers with the machine entry plus the detections.
 */
#include "commands/sync_machine.hpp"

#include "api/client.hpp"
#include "api/credentials.hpp"
#include "cli/detection.hpp"
#include "commands/keep_awake.hpp"
#include "runtime/offload.hpp"
#include "state/app_state.hpp"

namespace pelko::commands {

namespace {

// This device's machine in the server's list: the first object whose "deviceId" is the device id.
const Json* find_machine(const Json& machines, const std::string& device_id) {
  if (!machines.is_array()) return nullptr;
  for (const auto& m : machines) {
    if (!m.is_object()) continue;
    const Json* id = json::find(m, "deviceId");
    if (id && id->is_string() && id->get<std::string>() == device_id) return &m;
  }
  return nullptr;
}

// Keyed by installation id. An installation whose providerCode matches no detected agent is
// dropped, so a server listing providers a and b with only a found here yields one record. Path
// and version come from the local detection and the flags from the server; a repeated id keeps the
// last entry.
std::map<std::string, seller::InstallRecord> installs_of(const Json& machine,
                                                         const std::vector<cli::CliInstall>& detected) {
  std::map<std::string, seller::InstallRecord> out;
  const Json* list = json::find(machine, "installations");
  if (!list || !list->is_array()) return out;
  for (const auto& inst : *list) {
    const std::string provider = json::str(inst, "providerCode");
    auto local = std::find_if(detected.begin(), detected.end(),
                              [&](const cli::CliInstall& c) { return c.provider_code == provider; });
    if (local == detected.end()) continue;
    seller::InstallRecord record{json::str(inst, "id"),
                                 provider,
                                 local->path,
                                 local->version,
                                 json::str(inst, "status") == "Verified",
                                 json::str(inst, "authState") == "LoggedIn",
                                 json::boolean(inst, "rentalEnabled")};
    out[record.installation_id] = std::move(record);
  }
  return out;
}

}  // namespace

void request_heartbeat(state::GatewaySlot& gateway) {
  if (auto link = gateway.get()) gateway::send_frame(link->frames, Json{{"type", "heartbeat"}});
}

boost::asio::awaitable<Result<Json>> sync_machine(MachineSyncLinks links) {
  auto device_id = co_await runtime::offload([] { return api::credential_get("device-id"); });
  auto machines =
      co_await api::request(*links.api, std::string("GET"), std::string("/api/v1/seller/machines"), std::nullopt);
  // An API failure returns before detection, so the installs and the rental flag keep their old
  // values.
  if (!machines) co_return std::move(machines).error();
  auto detected = co_await cli::detect();

  const Json* machine = find_machine(*machines, device_id.value_or(""));
  std::map<std::string, seller::InstallRecord> installs;
  auto& seller = *links.seller;
  // When this device is missing from the list, installs stays empty and the map is cleared, but
  // rental_enabled keeps its previous value.
  if (machine) {
    seller.rental_enabled.store(json::boolean(*machine, "rentalEnabled"));
    installs = installs_of(*machine, detected);
  }
  {
    std::unique_lock l(seller.installs.m);
    seller.installs.map = std::move(installs);
  }
  apply_keep_awake(seller);
  request_heartbeat(*links.gateway);

  Json found_detected = Json::array();
  // Each detection is dumped and reparsed, so the array holds plain Json values.
  for (const auto& d : detected) found_detected.push_back(Json::parse(json::dump(cli::to_json(d))));
  co_return Json{{"machine", machine ? *machine : Json(nullptr)}, {"detected", std::move(found_detected)}};
}

}  // namespace pelko::commands
