/*
 * Runs a seller session that the gateway started, and if it fails, logs the full error, reports
 * its text to the page and, when the payload names a session, tells the gateway that session
 * ended.
 */
#include "gateway/session_start.hpp"

#include "seller/events.hpp"
#include "seller/session.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"

namespace pelko::gateway {

boost::asio::awaitable<void> seller_session_task(std::shared_ptr<lib::AppHandle> app,
                                                 std::shared_ptr<state::AppState> state, GatewayHandle gateway,
                                                 Json payload, api::DeviceKeys keys) {
  seller::SessionOptions options;
  auto ran = co_await seller::run_session(app, state->api, std::move(keys), gateway, state->seller, payload, options);
  if (ran) co_return;
  const Error& e = ran.error();
  log::get("gateway")->error("seller session failed: {}", e.full());
  seller::emit_session_event(*app, "error", Json{{"message", e.text()}});
  // Without a "sessionId", only the page hears of the failure.
  if (auto id = json::opt_str(payload, "sessionId")) {
    seller::send_session_event(gateway, *id, "ended", Json{{"reason", "seller-start-failed: " + e.text()}});
  }
}

}  // namespace pelko::gateway
