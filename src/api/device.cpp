/*
 * Builds the device registration request and stores the server's answer. register_device posts the
 * name, OS, version and both public keys through post_json, so the call gets token renewal. The
 * reply must carry a string deviceId. That id, and any serverDescriptorKey, are then written to
 * the secret store on an offloaded thread. A failed device-id write fails with "KEYRING", while a
 * failed descriptor-key write is only logged.
 */
#include "api/device.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "api/credentials.hpp"
#include "runtime/offload.hpp"
#include "support/log.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::api {
namespace {

std::string device_name() {
  // COMPUTERNAME wins when it is set and valid UTF-8; after it comes the host name, then a fixed
  // fallback.
  if (const char* name = std::getenv("COMPUTERNAME"); name && unicode::is_valid_utf8(name)) return name;
  return host_name().value_or("Linux PC");
}

std::string device_os() {
  struct utsname u {};
  // An empty machine field counts as unknown.
  if (uname(&u) == 0 && u.machine[0]) return std::string("linux ") + u.machine;
  return "linux unknown";
}

}  // namespace

std::optional<std::string> host_name() {
  // One byte is kept out of the length passed, so the zeroed buffer still ends in NUL if
  // gethostname truncates without terminating.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] && unicode::is_valid_utf8(host)) return std::string(host);
  return std::nullopt;
}

Json device_registration_body(const DeviceKeys& keys) {
  return Json{
      {"name", device_name()},
      {"os", device_os()},
      {"appVersion", PELKO_VERSION},
      {"identityPub", encoding::base64_encode(keys.signing_public)},
      {"kxPub", encoding::base64_encode(keys.kx_public)},
  };
}

Awaitable<Result<std::string>> register_device(ApiClient client, DeviceKeys keys) {
  PELKO_CO_TRY(auto reply, co_await post_json(client, std::string("/api/v1/devices"), device_registration_body(keys)));
  const Json* id = json::find(reply, "deviceId");
  // A reply without a string deviceId fails as "PARSE" before anything is stored.
  if (!id || !id->is_string()) co_return api_error(0, "PARSE", "no deviceId");
  std::string device_id = id->get<std::string>();
  std::optional<std::string> descriptor_key;
  if (const Json* k = json::find(reply, "serverDescriptorKey"); k && k->is_string())
    descriptor_key = k->get<std::string>();

  // The locals are captured by reference because this frame stays suspended until the lambda
  // finishes.
  auto stored = co_await runtime::offload([&device_id, &descriptor_key]() -> Status {
    if (auto ok = credential_set("device-id", device_id); !ok) return ok;
    // The device is registered either way: a key the keyring would not take is noted, not a failed registration.
    if (descriptor_key) {
      if (auto kept = credential_set("server-descriptor-key", *descriptor_key); !kept)
        log::get("api").warn("server descriptor key not kept: {}", kept.error().full());
    }
    return {};
  });
  if (!stored) co_return api_error(0, "KEYRING", stored.error().text());
  co_return device_id;
}

}  // namespace pelko::api
