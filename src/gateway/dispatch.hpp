#pragma once
// What the gateway does with one frame from the server after the handshake.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "seller/runtime.hpp"
#include "support/json.hpp"

namespace pelko::lib {
class AppHandle;
}
namespace pelko::state {
struct AppState;
}

namespace pelko::gateway {

// "hello": replaces the quota-error patterns of each provider the frame names (other providers are kept).
void apply_hello(seller::SellerRuntime& seller, const Json& payload);

// Handles one text message: "hello", "force_logout", "session.start", "session.terminate"; every frame but
// "hello" and "session.start" then reaches the page as "server-event" {type, payload}. Text that is not JSON
// counts as null.
// A seller session announced here starts on `tasks`.
boost::asio::awaitable<void> dispatch_frame(boost::asio::any_io_executor tasks, std::shared_ptr<lib::AppHandle> app,
                                            std::shared_ptr<state::AppState> state, const std::string& text);

}  // namespace pelko::gateway
