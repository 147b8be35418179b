#pragma once
// The one application state object, built once at start-up and shared with every command and task.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "gateway/handle.hpp"
#include "project/terminal.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/oneshot.hpp"
#include "seller/runtime.hpp"
#include "workspace/answered_calls.hpp"

namespace pelko::workspace {
class BuyerSession;
}

namespace pelko::state {

// This device's keys: empty until the device is set up. The user it was set up for and the device id the
// marketplace gave are kept with them, so a later look at the sign-in state answers from memory.
struct DeviceKeysSlot {
  std::mutex m;
  std::shared_ptr<const api::DeviceKeys> value;
  std::string user_id;
  std::string device_id;
  // One set-up at a time: two sign-in checks at start-up register the device once.
  runtime::AsyncMutex setup;

  std::shared_ptr<const api::DeviceKeys> get() {
    std::lock_guard l(m);
    return value;
  }
};

// The running gateway task's handle, if one was started.
struct GatewaySlot {
  std::mutex m;
  std::optional<gateway::GatewayHandle> value;

  // A copy of the handle (lock, copy, unlock).
  std::optional<gateway::GatewayHandle> get() {
    std::lock_guard l(m);
    return value;
  }
};

struct AppState {
  api::ApiClient api;
  std::shared_ptr<seller::SellerRuntime> seller = std::make_shared<seller::SellerRuntime>();
  DeviceKeysSlot device_keys;
  GatewaySlot gateway_link;
  runtime::AsyncGuarded<std::shared_ptr<workspace::BuyerSession>> buyer_session;
  workspace::LeftSessions left_buyer_sessions;  // the answered calls of sessions left, for their next join
  project::StopSlot local_term_stop;            // the local terminal's running command

  // A copy of the gateway handle, if connected.
  std::optional<gateway::GatewayHandle> gateway() { return gateway_link.get(); }
  std::shared_ptr<const api::DeviceKeys> keys() { return device_keys.get(); }
};

// One slot of a shared state as a pointer of its own. It shares the state's ownership: holding it keeps the whole
// state alive, and a weak_ptr made from it expires exactly when the state goes.
template <class Slot>
std::shared_ptr<Slot> slot(const std::shared_ptr<AppState>& state, Slot AppState::*member) {
  return std::shared_ptr<Slot>(state, &((*state).*member));
}

}  // namespace pelko::state
