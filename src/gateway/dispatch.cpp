/*
 * Handles one text frame from the gateway by its type. hello goes to the seller link.
 * session.start spawns the seller's start only when device keys and a handle exist. Neither of
 * these is passed on. force_logout and session.terminate are awaited first, then emitted to the
 * app as a server-event, and so is every other type.
 */
#include "gateway/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>

#include "api/client.hpp"
#include "api/device_keys.hpp"
#include "lib/app_handle.hpp"
#include "runtime/spawn.hpp"

namespace pelko::gateway {
namespace {

Json server_event(const std::string& type, const Json& payload) { return Json{{"type", type}, {"payload", payload}}; }

}  // namespace

boost::asio::awaitable<void> dispatch_frame(boost::asio::any_io_executor tasks, std::shared_ptr<lib::AppHandle> app,
                                            const Links& links, const std::string& text) {
  // Text that does not parse becomes a null frame with a null payload, so it is not rejected here.
  auto parsed = json::parse(text);
  const Json frame = parsed ? std::move(*parsed) : Json(nullptr);
  const std::string type = json::str(frame, "type");
  const Json* found = json::find(frame, "payload");
  const Json payload = found ? *found : Json(nullptr);

  if (type == "hello") {
    links.seller.hello(payload);
    co_return;
  }
  if (type == "session.start") {
    auto keys = links.keys();
    auto handle = links.handle();
    if (keys && handle) runtime::spawn(tasks, links.seller.start(*handle, payload, *keys), "seller session start");
    co_return;
  }
  if (type == "force_logout") {
    co_await api::logout(*links.api);
  } else if (type == "session.terminate") {
    (void)co_await links.seller.stop(json::str(payload, "sessionId"),
                                     json::opt_str(payload, "reason").value_or(std::string("server")));
  }
  app->emit("server-event", server_event(type, payload));
}

}  // namespace pelko::gateway
