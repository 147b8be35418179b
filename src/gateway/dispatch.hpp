#pragma once
// What the gateway does with one frame from the server after the handshake.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "gateway/task.hpp"
#include "support/json.hpp"

namespace pelko::lib {
class AppHandle;
}

namespace pelko::gateway {

// Handles one text message: "hello", "force_logout", "session.start", "session.terminate"; every frame but
// "hello" and "session.start" then reaches the page as "server-event" {type, payload}. Text that is not JSON
// counts as null.
// A seller session announced here starts on `tasks`.
boost::asio::awaitable<void> dispatch_frame(boost::asio::any_io_executor tasks, std::shared_ptr<lib::AppHandle> app,
                                            const Links& links, const std::string& text);

}  // namespace pelko::gateway
