#pragma once
// Opening the buyer's side of a rented session: the previous session is shut down, the marketplace opens the
// session of the order, its signed descriptor is checked against this device, the baseline checkpoint is made,
// the relay channel to the seller starts as the Noise initiator, and the session task takes over.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "api/device_keys.hpp"
#include "lib/app_handle.hpp"
#include "noise/channel.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "workspace/policy.hpp"
#include "workspace/session.hpp"

namespace pelko::workspace {

struct StartRequest {
  std::string order_id;
  std::string root;
  PolicyConfig policy;
  std::optional<std::string> handoff;  // blank counts as none
};

// What a start takes from the application: its marketplace client, the device keys (empty until the device is set
// up), the slot that keeps the live session, and the way to the gateway's frame queue while one is connected.
struct SessionLinks {
  api::ApiClient api;
  std::shared_ptr<const api::DeviceKeys> keys;
  std::shared_ptr<SessionSlot> slot;
  std::function<std::optional<runtime::Sender<Json>>()> gateway_frames;
  // The answers of the sessions left in this run of the app (none: nothing is kept across a leave).
  std::shared_ptr<LeftSessions> left_sessions;
};

// The session's description (see session_info), or the one text that refuses the start.
boost::asio::awaitable<Result<Json>> start_session(SessionLinks links, std::shared_ptr<lib::AppHandle> app,
                                                   StartRequest request);

// Starts the session task: reads the relay channel's events until it closes or goes away.
void spawn_session_task(boost::asio::any_io_executor ex, std::optional<std::string> handoff,
                        runtime::Receiver<noise::RelayEvent> events, std::shared_ptr<BuyerSession> session);
boost::asio::awaitable<void> session_task(std::optional<std::string> handoff,
                                          runtime::Receiver<noise::RelayEvent> events,
                                          std::shared_ptr<BuyerSession> session);

}  // namespace pelko::workspace
