#include "gateway/session_start.hpp"

#include "support/log.hpp"

namespace pelko::gateway {

// The seller's session engine is not part of this build yet: an announced session is noted and left alone.
boost::asio::awaitable<void> seller_session_task(std::shared_ptr<lib::AppHandle>, std::shared_ptr<state::AppState>,
                                                 GatewayHandle, Json payload, api::DeviceKeys) {
  log::get("seller")->info("session {} announced; this build does not host seller sessions",
                           json::str(payload, "sessionId"));
  co_return;
}

}  // namespace pelko::gateway
