#pragma once
// The keep-awake worker: a thread of its own that holds off system sleep while the last value it received was
// true, and lets go when it receives false or its queue closes.
#include "platform/sleep_inhibitor.hpp"
#include "runtime/queue.hpp"

namespace pelko::app {

// The thread body "pelko-keep-awake", with the system's inhibitor.
void keep_awake_worker(runtime::Receiver<bool> queue);

// The same loop over any inhibitor: hold on a change to true, release on a change to false, release at the end
// when still holding. Repeated values change nothing.
void keep_awake_loop(runtime::Receiver<bool>& queue, platform::SleepInhibitor& inhibitor);

}  // namespace pelko::app
