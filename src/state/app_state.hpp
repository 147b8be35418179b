#pragma once
// The one application state object, built once at start-up and shared with every command and task.
#include <memory>
#include <mutex>
#include <optional>

#include "api/client.hpp"
#include "gateway/handle.hpp"
#include "project/terminal.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/oneshot.hpp"
#include "seller/runtime.hpp"

namespace pelko::workspace {
class BuyerSession;
}

namespace pelko::state {

struct AppState {
  api::ApiClient api;
  std::shared_ptr<seller::SellerRuntime> seller = std::make_shared<seller::SellerRuntime>();

  struct DeviceKeysSlot {
    std::mutex m;
    std::shared_ptr<const api::DeviceKeys> value;  // empty until the device is set up
  } device_keys;

  struct GatewaySlot {
    std::mutex m;
    std::optional<gateway::GatewayHandle> value;
  } gateway_link;

  runtime::AsyncGuarded<std::shared_ptr<workspace::BuyerSession>> buyer_session;
  project::StopSlot local_term_stop;  // the local terminal's running command

  // A copy of the gateway handle, if connected (lock, copy, unlock).
  std::optional<gateway::GatewayHandle> gateway() {
    std::lock_guard l(gateway_link.m);
    return gateway_link.value;
  }
  std::shared_ptr<const api::DeviceKeys> keys() {
    std::lock_guard l(device_keys.m);
    return device_keys.value;
  }
};

}  // namespace pelko::state
