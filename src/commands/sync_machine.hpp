#pragma once
// The seller machine synchronisation, run at the end of every device set-up and by the seller_sync command.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::commands {

// Rebuilds the seller's installs from the server's record of this machine joined with the agents detected here,
// then re-evaluates keep-awake and asks the gateway for a heartbeat. Fails with the API error's message alone.
boost::asio::awaitable<Result<Json>> sync_machine(std::shared_ptr<state::AppState> state);

// Makes a connected gateway send its heartbeat now; nothing without a gateway.
void request_heartbeat(state::AppState& state);

}  // namespace pelko::commands
