#pragma once
// Registration of this machine as a device of the signed-in user.
#include <optional>
#include <string>

#include "api/client.hpp"
#include "api/device_keys.hpp"

namespace pelko::api {

// This machine's host name (valid UTF-8), or nothing when it has none.
std::optional<std::string> host_name();

// The registration body: {"appVersion","identityPub","kxPub","name","os"}. The name is COMPUTERNAME, else the
// host name; "os" is "linux" and the machine's architecture.
Json device_registration_body(const DeviceKeys& keys);

// POST /api/v1/devices (authenticated); stores "device-id" and, when the reply has one, "server-descriptor-key".
// Returns the device id.
Awaitable<Result<std::string>> register_device(ApiClient client, DeviceKeys keys);

}  // namespace pelko::api
