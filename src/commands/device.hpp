#pragma once
// Device set-up after a sign-in or a restored session: the user's key pairs (loaded, or made and saved), the
// device registration, the keys published in AppState, the gateway task started once, then the seller sync.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "api/device_keys.hpp"
#include "lib/app_handle.hpp"
#include "support/error.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::commands {

// These three block on the secret store.
// Keys of one entry: none when the entry is absent or not a stored-keys record; an error when the store refuses
// the name or a stored key is damaged.
Result<std::optional<api::DeviceKeys>> load_device_keys(const std::string& entry);
// New keys, saved under the user's entry.
Result<api::DeviceKeys> create_device_keys(const std::string& user_id);
// Writes the keys to "device-keys-<user id>".
Status save_device_keys(const api::DeviceKeys& keys, const std::string& user_id);

// The whole set-up. The error's text is what the calling command shows.
boost::asio::awaitable<Status> ensure_device(std::shared_ptr<lib::AppHandle> app,
                                             std::shared_ptr<state::AppState> state);

}  // namespace pelko::commands
