#pragma once
// The seller side as the gateway sees it. The gateway hands each "session.start" over to the seller: the session
// runs on its own, and the gateway does not wait for it.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "api/client.hpp"
#include "api/device_keys.hpp"
#include "gateway/task.hpp"
#include "lib/app_handle.hpp"
#include "seller/runtime.hpp"
#include "support/json.hpp"

namespace pelko::seller {

// Runs the session announced by a "session.start" frame; a failed start is reported to the page and, when the
// payload names the session, to the marketplace.
boost::asio::awaitable<void> seller_session_task(std::shared_ptr<lib::AppHandle> app, api::ApiClient api,
                                                 std::shared_ptr<SellerRuntime> seller, gateway::GatewayHandle gateway,
                                                 Json payload, api::DeviceKeys keys);

// What the gateway asks of this seller side: quota patterns, heartbeat resources, stopping and starting sessions.
gateway::SellerLink gateway_link(const std::shared_ptr<lib::AppHandle>& app, const std::shared_ptr<api::ApiClient>& api,
                                 const std::shared_ptr<SellerRuntime>& seller);

}  // namespace pelko::seller
