#pragma once
// The keep-awake worker: a thread of its own that holds off system sleep while the last value it received was
// true, and lets go when it receives false or its queue closes.
#include "runtime/channel.hpp"

namespace pelko::lib {

void keep_awake_worker(runtime::Receiver<bool> queue);

}  // namespace pelko::lib
