#pragma once
// The seller session engine: one task per rented session. It checks the server-signed session against this
// device and its registered agents, prepares the work folder and the MCP bridge, opens the encrypted relay channel
// as the responder, registers the session, serves it until something ends it, then takes everything down.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "api/client.hpp"
#include "api/device_keys.hpp"
#include "gateway/handle.hpp"
#include "lib/app_handle.hpp"
#include "noise/channel.hpp"
#include "seller/runtime.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::seller {

// A session id names a folder that is deleted at the end: one plain path component only.
bool valid_session_id(std::string_view id);

struct SessionOptions {
  noise::ChannelOptions channel;  // tests scale the relay's timings down
};

// Runs one session from its "session.start" payload. Fails only when the session could not start (nothing was
// registered then); once registered it always runs to its end and succeeds. A session id that is already running
// is refused, so the running session's entry and folder stay its own.
boost::asio::awaitable<Status> run_session(std::shared_ptr<lib::AppHandle> app, api::ApiClient api,
                                           api::DeviceKeys keys, gateway::GatewayHandle gateway,
                                           std::shared_ptr<SellerRuntime> seller, Json payload, SessionOptions options);

}  // namespace pelko::seller
