#pragma once
// The handle of the running gateway connection: its outgoing frame queue, its shutdown flag and whether it is
// connected now. Copies share all three.
#include <atomic>
#include <memory>

#include "runtime/queue.hpp"
#include "runtime/watch.hpp"
#include "support/json.hpp"

namespace pelko::gateway {

struct GatewayHandle {
  runtime::Sender<Json> frames;
  std::shared_ptr<runtime::ShutdownFlag> shutdown = std::make_shared<runtime::ShutdownFlag>();
  // Set while the connection is authenticated (what the last "gateway" event said), so a page that loads later
  // can ask for it.
  std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
};

// Queues a JSON frame; a frame without "id" gets a fresh UUID. A closed queue is ignored.
void send_frame(const runtime::Sender<Json>& frames, Json frame);

}  // namespace pelko::gateway
