/*
 * Sets up this device for the signed-in user. Keys come from the secret store (the per-user entry,
 * then the older shared entry), or are freshly made, and are then registered with the server.
 * After that they are published into the keys slot, the gateway task is started, and the seller
 * machine is synced. A registration conflict makes new keys and registers once more. Both set-up
 * entry points hold the keys slot's setup lock for the whole run, and ensure_device_once also
 * returns early when memory already holds a device for that user.
 */
#include "commands/device.hpp"

#include <boost/asio/this_coro.hpp>

#include "api/client.hpp"
#include "api/credentials.hpp"
#include "api/device.hpp"
#include "commands/sync_machine.hpp"
#include "gateway/task.hpp"
#include "runtime/offload.hpp"
#include "seller/session_start.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"
#include "support/try.hpp"

namespace pelko::commands {
namespace {

// For user id "u1" the entry is "device-keys-u1"; the store's name check, not this function,
// rejects names it will not take.
std::string keys_entry(const std::string& user_id) { return "device-keys-" + user_id; }

// The user's keys: their own entry, else the single-user entry of older versions, else new ones.
Result<api::DeviceKeys> obtain_keys(const std::string& user_id) {
  // Any store error stops the search; only an absent entry moves on to the next source.
  PELKO_TRY(auto own, load_device_keys(keys_entry(user_id)));
  if (own) return std::move(*own);
  // Keys found under the shared entry are returned unchanged; set_up writes them under the user's
  // own entry only after a registration succeeds.
  PELKO_TRY(auto legacy, load_device_keys("device-keys"));
  if (legacy) return std::move(*legacy);
  return create_device_keys(user_id);
}

// Starts the gateway task unless one runs. Looking at the slot, starting the task and storing its handle happen
// under one lock, so two set-ups running at once never start two tasks.
void start_gateway_once(const std::shared_ptr<lib::AppHandle>& app, const DeviceSlots& slots,
                        boost::asio::any_io_executor ex) {
  std::lock_guard l(slots.gateway->m);
  if (slots.gateway->value) return;
  // The sending half goes into the stored handle and the receiving half to the task; the links
  // below read the slots through weak pointers, so the task never keeps them alive.
  auto [tx, rx] = runtime::queue<Json>();
  gateway::GatewayHandle handle{std::move(tx)};
  gateway::Links links;
  links.api = slots.api;
  links.keys = [weak = std::weak_ptr<state::DeviceKeysSlot>(slots.keys)]() -> std::shared_ptr<const api::DeviceKeys> {
    auto keys = weak.lock();
    return keys ? keys->get() : nullptr;
  };
  links.handle = [weak = std::weak_ptr<state::GatewaySlot>(slots.gateway)]() -> std::optional<gateway::GatewayHandle> {
    auto gateway = weak.lock();
    return gateway ? gateway->get() : std::nullopt;
  };
  links.seller = seller::gateway_link(app, links.api, slots.seller);
  // The handle's connected flag and shutdown member are handed to the task as well, tying the
  // stored handle to this task.
  links.connected = handle.connected;
  gateway::spawn(ex, app, std::move(links), std::move(rx), handle.shutdown);
  // Stored last and still under the lock, so a second caller sees it and returns at the check
  // above.
  slots.gateway->value = std::move(handle);
}

}  // namespace

Result<std::optional<api::DeviceKeys>> load_device_keys(const std::string& entry) {
  // A name the store refuses is an error, not an absent entry.
  PELKO_TRY_STATUS(api::credential_check_name(entry));
  auto text = api::credential_get(entry);
  // A missing entry yields an empty optional rather than an error.
  if (!text) return std::optional<api::DeviceKeys>();
  return api::read_stored_keys(*text);
}

Result<api::DeviceKeys> create_device_keys(const std::string& user_id) {
  PELKO_TRY(auto keys, api::generate_device_keys());
  PELKO_TRY_STATUS(save_device_keys(keys, user_id));
  return keys;
}

Status save_device_keys(const api::DeviceKeys& keys, const std::string& user_id) {
  const std::string entry = keys_entry(user_id);
  if (auto ok = api::credential_check_name(entry); !ok) return ok;
  PELKO_TRY_STATUS_CONTEXT(api::credential_set(entry, api::stored_keys_text(keys)), "store device keys");
  return {};
}

DeviceSlots device_slots(const std::shared_ptr<state::AppState>& state) {
  return {state::slot(state, &state::AppState::api), state::slot(state, &state::AppState::device_keys),
          state::slot(state, &state::AppState::gateway_link), state->seller};
}

namespace {

boost::asio::awaitable<Status> set_up(std::shared_ptr<lib::AppHandle> app, DeviceSlots slots) {
  const auto user = api::current_user(*slots.api);
  // Without a current user the keys live under "device-keys-default".
  const std::string user_id = user ? user->id : std::string("default");

  // The secret store blocks, so reading or making keys runs on the blocking pool.
  PELKO_CO_TRY(auto keys, co_await runtime::offload([&user_id] { return obtain_keys(user_id); }));

  // On success the keys are saved under the user's entry, which copies keys found under the shared
  // entry into the user's own.
  auto registered = co_await api::register_device(*slots.api, keys);
  if (registered) {
    (void)co_await runtime::offload([&] { return save_device_keys(keys, user_id); });  // a failure is ignored
  } else if (api::api_error_of(registered.error()).code == "CONFLICT") {
    // The server knows this key under another device: start over with new keys.
    PELKO_CO_TRY(keys, co_await runtime::offload([&user_id] { return create_device_keys(user_id); }));
    // Only one retry: a second failure of any kind ends the set-up with that error.
    registered = co_await api::register_device(*slots.api, keys);
    if (!registered) co_return std::move(registered).error();
  } else {
    // Any other registration error ends the set-up before the keys slot is touched, so it keeps
    // whatever it held.
    co_return std::move(registered).error();
  }

  {
    // Keys, user id and device id are replaced together under the slot's mutex, so
    // device_in_memory never sees a mix of two set-ups.
    std::lock_guard l(slots.keys->m);
    slots.keys->value = std::make_shared<const api::DeviceKeys>(std::move(keys));
    slots.keys->user_id = user_id;
    slots.keys->device_id = *registered;
  }
  // Started only after the keys are published, so the task's reads of the keys slot find these
  // keys.
  start_gateway_once(app, slots, co_await boost::asio::this_coro::executor);

  MachineSyncLinks sync{slots.api, slots.seller, slots.gateway};
  // A failed sync is only logged; the set-up still reports success.
  if (auto synced = co_await sync_machine(std::move(sync)); !synced)
    log::get().debug("seller machine sync after device set-up: {}", synced.error().full());
  co_return Status{};
}

}  // namespace

boost::asio::awaitable<Status> ensure_device(std::shared_ptr<lib::AppHandle> app, DeviceSlots slots) {
  // The setup lock is held across the awaited set-up, so concurrent calls run one after another.
  auto one_at_a_time = co_await slots.keys->setup.lock();
  co_return co_await set_up(std::move(app), std::move(slots));
}

boost::asio::awaitable<Status> ensure_device(std::shared_ptr<lib::AppHandle> app,
                                             const std::shared_ptr<state::AppState>& state) {
  return ensure_device(std::move(app), device_slots(state));
}

std::optional<std::string> device_in_memory(state::DeviceKeysSlot& keys, const std::string& user_id) {
  std::lock_guard l(keys.m);
  // Keys of another user, or keys without a device id, count as no set-up.
  if (!keys.value || keys.user_id != user_id || keys.device_id.empty()) return std::nullopt;
  return keys.device_id;
}

boost::asio::awaitable<Status> ensure_device_once(std::shared_ptr<lib::AppHandle> app, DeviceSlots slots,
                                                  std::string user_id) {
  auto one_at_a_time = co_await slots.keys->setup.lock();
  // Checked after taking the setup lock, so a caller that waited behind a finished set-up for the
  // same user returns without registering again.
  if (device_in_memory(*slots.keys, user_id)) co_return Status{};
  co_return co_await set_up(std::move(app), std::move(slots));
}

}  // namespace pelko::commands
