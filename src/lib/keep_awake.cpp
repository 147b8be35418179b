/*
 * Drains the keep-awake queue, blocking on each receive until one tests false.
 */
#include "lib/keep_awake.hpp"

namespace pelko::lib {

void keep_awake_worker(runtime::Receiver<bool> queue) {
  while (queue.recv_blocking()) {
  }
}

}  // namespace pelko::lib
