#pragma once
// The seller machine synchronisation, run at the end of every device set-up and by the seller_sync command.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::api {
struct ApiClient;
}
namespace pelko::seller {
struct SellerRuntime;
}
namespace pelko::state {
struct GatewaySlot;
}

namespace pelko::commands {

// What a machine sync reads and changes. The pointers are held for the whole sync.
struct MachineSyncLinks {
  std::shared_ptr<api::ApiClient> api;
  std::shared_ptr<seller::SellerRuntime> seller;
  std::shared_ptr<state::GatewaySlot> gateway;
};

// Rebuilds the seller's installs from the server's record of this machine joined with the agents detected here,
// then re-evaluates keep-awake and asks the gateway for a heartbeat. Fails with the API error's message alone.
boost::asio::awaitable<Result<Json>> sync_machine(MachineSyncLinks links);

// Makes a connected gateway send its heartbeat now; nothing without a gateway.
void request_heartbeat(state::GatewaySlot& gateway);

}  // namespace pelko::commands
