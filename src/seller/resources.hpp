#pragma once
// What the gateway asks of the seller side: the state of each installed agent for heartbeats, and stopping a
// running session.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "seller/runtime.hpp"
#include "support/json.hpp"

namespace pelko::seller {

// One {"installationId","status"} per installation: "Busy" with three or more sessions on it, else "Paused" when
// the seller paused or the installation is not for rent, else "Available" when verified and signed in, else
// "Degraded".
boost::asio::awaitable<Json> resources_snapshot(SellerRuntime& seller);

// "hello": replaces the quota-error patterns of each provider the frame names (other providers are kept).
void apply_hello(SellerRuntime& seller, const Json& payload);

// Sends the reason to the session's control queue; false when no session of that id runs.
boost::asio::awaitable<bool> stop_session(SellerRuntime& seller, std::string session_id, std::string reason);

}  // namespace pelko::seller
