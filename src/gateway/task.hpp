#pragma once
// The gateway task: one per signed-in user, a reconnect loop around single connections (account check, websocket,
// signed challenge, heartbeats, the outgoing frame queue, the server's frames). It owns the queue's receiving end
// for its whole life, so frames queued while disconnected wait in order for the next connection.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "api/device_keys.hpp"
#include "gateway/handle.hpp"
#include "runtime/queue.hpp"
#include "runtime/watch.hpp"
#include "support/json.hpp"

namespace pelko::lib {
class AppHandle;
}

namespace pelko::gateway {

struct Timing {
  std::chrono::milliseconds heartbeat{15000};
  std::chrono::milliseconds first_delay{1000};  // back-off after a failure: 1, 2, 4 ... seconds
  std::chrono::milliseconds max_delay{30000};
  // Limits of one connection: connecting (TCP, TLS, upgrade), the server's challenge after it, and silence (a
  // missing pong) once authenticated. Each ends the attempt, and the back-off applies.
  std::chrono::milliseconds connect_limit{30000};
  std::chrono::milliseconds challenge_limit{30000};
  std::chrono::milliseconds idle_limit{60000};
};

// The seller side, handed over by the application (seller::gateway_link).
struct SellerLink {
  // "hello": the quota-error patterns of the providers it names.
  std::function<void(const Json& payload)> hello;
  // The installations' states for each heartbeat.
  std::function<boost::asio::awaitable<Json>()> resources;
  // "session.terminate": false when no session of that id runs.
  std::function<boost::asio::awaitable<bool>(std::string session_id, std::string reason)> stop;
  // "session.start": the session's task, spawned on its own.
  std::function<boost::asio::awaitable<void>(GatewayHandle gateway, Json payload, api::DeviceKeys keys)> start;
};

// What the task works with: the marketplace client, the device keys and the task's own handle as they are when
// asked (either may be missing), and the seller side.
struct Links {
  std::shared_ptr<api::ApiClient> api;
  std::function<std::shared_ptr<const api::DeviceKeys>()> keys;
  std::function<std::optional<GatewayHandle>()> handle;
  SellerLink seller;
  // Kept equal to what the last "gateway" event said.
  std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
};

// The process-wide timing, read when a task starts (tests shorten it).
Timing& timing();

// Starts the task; it ends once the shutdown flag is set or the frame queue loses its last sender.
void spawn(boost::asio::any_io_executor ex, std::shared_ptr<lib::AppHandle> app, Links links,
           runtime::Receiver<Json> frames, std::shared_ptr<runtime::ShutdownFlag> shutdown);

}  // namespace pelko::gateway
