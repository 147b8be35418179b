#pragma once
// Blocking work that nobody awaits: it runs on the same pool as `runtime::offload` and finishes everything itself
// there (records its result, tells whoever waits), so that nothing is handed back to a task thread afterwards.
#include <boost/asio/any_io_executor.hpp>

#include <functional>

namespace pelko::runtime {

// Runs fn on the blocking pool of the executor's context (see offload), with the same stop request. An exception it
// throws is logged as the end of the task `name` (a literal), as `spawn` does, never left to end the pool's thread.
void post_blocking(const boost::asio::any_io_executor& ex, std::function<void()> fn, const char* name);

}  // namespace pelko::runtime
