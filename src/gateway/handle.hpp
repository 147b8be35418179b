#pragma once
// The handle of the running gateway connection: its outgoing frame queue and its shutdown flag. Copies share both.
#include <memory>

#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "support/json.hpp"

namespace pelko::gateway {

struct GatewayHandle {
  runtime::Sender<Json> frames;
  std::shared_ptr<runtime::ShutdownFlag> shutdown = std::make_shared<runtime::ShutdownFlag>();
};

// Queues a JSON frame; a frame without "id" gets a fresh UUID. A closed queue is ignored.
void send_frame(const runtime::Sender<Json>& frames, Json frame);

}  // namespace pelko::gateway
