#pragma once
// Opening the buyer's side of a rented session: the previous session is shut down, the marketplace opens the
// session of the order, its signed descriptor is checked against this device, the baseline checkpoint is made,
// the relay channel to the seller starts as the Noise initiator, and the session task takes over.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "lib/app_handle.hpp"
#include "noise/channel.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "workspace/policy.hpp"
#include "workspace/session.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::workspace {

struct StartRequest {
  std::string order_id;
  std::string root;
  PolicyConfig policy;
  std::optional<std::string> handoff;  // blank counts as none
};

// The session's description (see session_info), or the one text that refuses the start.
boost::asio::awaitable<Result<Json, std::string>> start_session(std::shared_ptr<state::AppState> state,
                                                                std::shared_ptr<lib::AppHandle> app,
                                                                StartRequest request);

// Starts the session task: reads the relay channel's events until it closes or goes away.
void spawn_session_task(boost::asio::any_io_executor ex, std::optional<std::string> handoff,
                        runtime::Receiver<noise::RelayEvent> events, std::shared_ptr<BuyerSession> session);
boost::asio::awaitable<void> session_task(std::optional<std::string> handoff,
                                          runtime::Receiver<noise::RelayEvent> events,
                                          std::shared_ptr<BuyerSession> session);

}  // namespace pelko::workspace
