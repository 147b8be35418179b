#include "gateway/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/client.hpp"
#include "api/device_keys.hpp"
#include "gateway/session_start.hpp"
#include "lib/app_handle.hpp"
#include "seller/resources.hpp"
#include "state/app_state.hpp"

namespace pelko::gateway {
namespace {

// A text holding a JSON array of texts; anything else gives no patterns.
std::vector<std::string> read_patterns(const Json* value) {
  if (!value || !value->is_string()) return {};
  auto parsed = json::parse(value->get<std::string>());
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& p : *parsed) {
    if (!p.is_string()) return {};
    out.push_back(p.get<std::string>());
  }
  return out;
}

Json server_event(const std::string& type, const Json& payload) { return Json{{"type", type}, {"payload", payload}}; }

}  // namespace

void apply_hello(seller::SellerRuntime& seller, const Json& payload) {
  const Json* providers = json::find(payload, "providers");
  if (!providers || !providers->is_array()) return;
  std::unique_lock l(seller.quota_patterns.m);
  for (const auto& entry : *providers) {
    seller.quota_patterns.map[json::str(entry, "code")] = read_patterns(json::find(entry, "quotaErrorPatterns"));
  }
}

boost::asio::awaitable<void> dispatch_frame(boost::asio::any_io_executor tasks, std::shared_ptr<lib::AppHandle> app,
                                            std::shared_ptr<state::AppState> state, const std::string& text) {
  auto parsed = json::parse(text);
  const Json frame = parsed ? std::move(*parsed) : Json(nullptr);
  const std::string type = json::str(frame, "type");
  const Json* found = json::find(frame, "payload");
  const Json payload = found ? *found : Json(nullptr);

  if (type == "hello") {
    apply_hello(*state->seller, payload);
    co_return;
  }
  if (type == "session.start") {
    auto keys = state->keys();
    auto handle = state->gateway();
    if (keys && handle) {
      boost::asio::co_spawn(tasks, seller_session_task(app, state, *handle, payload, *keys), boost::asio::detached);
    }
    co_return;
  }
  if (type == "force_logout") {
    co_await api::logout(state->api);
  } else if (type == "session.terminate") {
    (void)co_await seller::stop_session(*state->seller, json::str(payload, "sessionId"),
                                        json::opt_str(payload, "reason").value_or(std::string("server")));
  }
  app->emit("server-event", server_event(type, payload));
}

}  // namespace pelko::gateway
