/*
 * Drives the sleep inhibitor from a queue of booleans, calling it only when the value changes, and
 * releases on close if still holding.
 */
#include "app/keep_awake.hpp"

namespace pelko::app {

void keep_awake_loop(runtime::Receiver<bool>& queue, platform::SleepInhibitor& inhibitor) {
  bool last = false;
  for (;;) {
    const auto value = queue.recv_blocking();
    // An empty receive means the queue has closed, which ends the loop.
    if (!value) break;
    if (*value != last) {
      if (*value) inhibitor.hold();
      else inhibitor.release();
    }
    last = *value;
  }
  if (last) inhibitor.release();
}

void keep_awake_worker(runtime::Receiver<bool> queue) {
  auto inhibitor = platform::make_sleep_inhibitor();
  keep_awake_loop(queue, *inhibitor);
}

}  // namespace pelko::app
