#pragma once
// The gateway task: one per signed-in user, a reconnect loop around single connections (account check, websocket,
// signed challenge, heartbeats, the outgoing frame queue, the server's frames). It owns the queue's receiving end
// for its whole life, so frames queued while disconnected wait in order for the next connection.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>

#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "support/json.hpp"

namespace pelko::lib {
class AppHandle;
}
namespace pelko::state {
struct AppState;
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

// The process-wide timing, read when a task starts (tests shorten it).
Timing& timing();

// Starts the task; it ends once the shutdown flag is set or the frame queue loses its last sender.
void spawn(boost::asio::any_io_executor ex, std::shared_ptr<lib::AppHandle> app,
           std::shared_ptr<state::AppState> state, runtime::Receiver<Json> frames,
           std::shared_ptr<runtime::ShutdownFlag> shutdown);

}  // namespace pelko::gateway
