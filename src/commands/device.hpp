#pragma once
// Device set-up after a sign-in or a restored session: the user's key pairs (loaded, or made and saved), the
// device registration, the keys published in their slot, the gateway task started once, then the seller sync.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "api/device_keys.hpp"
#include "lib/app_handle.hpp"
#include "support/error.hpp"

namespace pelko::api {
struct ApiClient;
}
namespace pelko::seller {
struct SellerRuntime;
}
namespace pelko::state {
struct AppState;
struct DeviceKeysSlot;
struct GatewaySlot;
}  // namespace pelko::state

namespace pelko::commands {

// These three block on the secret store.
// Keys of one entry: none when the entry is absent or not a stored-keys record; an error when the store refuses
// the name or a stored key is damaged.
Result<std::optional<api::DeviceKeys>> load_device_keys(const std::string& entry);
// New keys, saved under the user's entry.
Result<api::DeviceKeys> create_device_keys(const std::string& user_id);
// Writes the keys to "device-keys-<user id>".
Status save_device_keys(const api::DeviceKeys& keys, const std::string& user_id);

// The slots the set-up reads and fills, held for the whole set-up. The gateway task it starts holds the API client
// and the seller, and reaches the keys and gateway slots through weak pointers; made by `state::slot`, these
// expire with the application state, so the task never touches a state that has gone.
struct DeviceSlots {
  std::shared_ptr<api::ApiClient> api;
  std::shared_ptr<state::DeviceKeysSlot> keys;
  std::shared_ptr<state::GatewaySlot> gateway;
  std::shared_ptr<seller::SellerRuntime> seller;
};

// The set-up's slots of the application state.
DeviceSlots device_slots(const std::shared_ptr<state::AppState>& state);

// The whole set-up, registration included (a sign-in). The error's text is what the calling command shows.
boost::asio::awaitable<Status> ensure_device(std::shared_ptr<lib::AppHandle> app, DeviceSlots slots);
// The same on the application state's own slots.
boost::asio::awaitable<Status> ensure_device(std::shared_ptr<lib::AppHandle> app,
                                             const std::shared_ptr<state::AppState>& state);

// The device id of a set-up done in this process for this user, or none.
std::optional<std::string> device_in_memory(state::DeviceKeysSlot& keys, const std::string& user_id);

// The set-up unless this process already did it for this user: a look at the sign-in state registers the device
// once (a session restored at start-up, or after the keys were dropped), not at every look.
boost::asio::awaitable<Status> ensure_device_once(std::shared_ptr<lib::AppHandle> app, DeviceSlots slots,
                                                  std::string user_id);

}  // namespace pelko::commands
