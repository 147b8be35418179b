/*
 * Connects the gateway to the seller side. gateway_link fills a SellerLink with callbacks that
 * hold shared pointers to the app, API client and seller runtime. Its start callback launches
 * seller_session_task, which runs one session and reports a start that failed.
 */
#include "seller/session_start.hpp"

#include "seller/events.hpp"
#include "seller/resources.hpp"
#include "seller/session.hpp"
#include "support/log.hpp"

namespace pelko::seller {

boost::asio::awaitable<void> seller_session_task(std::shared_ptr<lib::AppHandle> app, api::ApiClient api,
                                                 std::shared_ptr<SellerRuntime> seller, gateway::GatewayHandle gateway,
                                                 Json payload, api::DeviceKeys keys) {
  SessionOptions options;
  // The payload is copied rather than moved, because a failed start still reads its sessionId
  // below.
  auto ran = co_await run_session(app, std::move(api), std::move(keys), gateway, std::move(seller), payload, options);
  if (ran) co_return;
  const Error& e = ran.error();
  log::get("gateway").error("seller session failed: {}", e.full());
  emit_session_event(*app, "error", Json{{"message", e.text()}});
  // Without a sessionId there is no session for the marketplace to mark as ended, so only the page
  // hears of the failure.
  if (auto id = json::opt_str(payload, "sessionId")) {
    send_session_event(gateway, *id, "ended", Json{{"reason", "seller-start-failed: " + e.text()}});
  }
}

gateway::SellerLink gateway_link(const std::shared_ptr<lib::AppHandle>& app, const std::shared_ptr<api::ApiClient>& api,
                                 const std::shared_ptr<SellerRuntime>& seller) {
  gateway::SellerLink link;
  link.hello = [seller](const Json& payload) { apply_hello(*seller, payload); };
  link.resources = [seller]() { return resources_snapshot(*seller); };
  link.stop = [seller](std::string session_id, std::string reason) {
    return stop_session(*seller, std::move(session_id), std::move(reason));
  };
  // Each start copies the shared ApiClient into the task, so every session holds its own client
  // value.
  link.start = [app, api, seller](gateway::GatewayHandle handle, Json payload, const api::DeviceKeys& keys) {
    return seller_session_task(app, *api, seller, std::move(handle), std::move(payload), keys);
  };
  return link;
}

}  // namespace pelko::seller
