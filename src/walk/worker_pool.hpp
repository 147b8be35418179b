#pragma once
// The threads that the searches' workers run on, kept between searches: a search (the agent's grep, the project's
// text search) runs once per request, and starting its threads anew each time, with their first buffers, cost
// more than a small search itself. A task runs on an idle thread at once, or on a thread started for it; a thread
// idle for a while ends, so a quiet app keeps none.
#include <functional>

namespace pelko::walk {

// Runs `task` on a thread of its own right away (never queued behind another task).
void run_on_worker(std::function<void()> task);

}  // namespace pelko::walk
