#pragma once
// The few values that must survive a restart and must not lie in plain files (refresh token, device id, the
// server's descriptor key, device key pairs), one named entry each in the desktop's secret store. The service name
// is worked out at every call, so a profile gets a credential set of its own. Every call blocks on the store: from
// a task, run it through runtime::offload.
#include <optional>
#include <string>

#include "support/error.hpp"

namespace pelko::api {

// "dev.pelko.desktop", or "dev.pelko.desktop-<profile>" under a valid PELKO_PROFILE.
std::string credential_service();

// Refuses an entry name the store cannot address (longer than 513 bytes).
Status credential_check_name(const std::string& name);

// The entry's value; absent when there is none and on every failure of the store.
std::optional<std::string> credential_get(const std::string& name);

// Creates or replaces the entry. Values are limited to 1280 UTF-16 code units; a refused or failed write leaves
// the previous value in place.
Status credential_set(const std::string& name, const std::string& value);

// Removes the entry; every failure, a missing entry included, is ignored.
void credential_delete(const std::string& name);

}  // namespace pelko::api
