#pragma once
// Entry of a seller session announced by the gateway's "session.start" frame. It runs on its own; the gateway
// does not wait for it.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "api/device_keys.hpp"
#include "gateway/handle.hpp"
#include "lib/app_handle.hpp"
#include "support/json.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::gateway {

boost::asio::awaitable<void> seller_session_task(std::shared_ptr<lib::AppHandle> app,
                                                 std::shared_ptr<state::AppState> state, GatewayHandle gateway,
                                                 Json payload, api::DeviceKeys keys);

}  // namespace pelko::gateway
