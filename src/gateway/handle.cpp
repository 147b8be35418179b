/*
 * Queues gateway frames, first giving a JSON object without "id" a fresh UUID.
 */
#include "gateway/handle.hpp"

#include "support/ids.hpp"

namespace pelko::gateway {

void send_frame(const runtime::Sender<Json>& frames, Json frame) {
  if (frame.is_object() && !frame.contains("id")) frame["id"] = ids::uuid_v4();
  frames.send(std::move(frame));
}

}  // namespace pelko::gateway
