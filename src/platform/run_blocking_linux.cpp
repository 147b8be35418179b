/*
 * Drives the asynchronous run_output to its end on an io_context owned by this call: run returns
 * once no work is left, and get returns the result or rethrows what the coroutine threw.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/run_blocking.hpp"

namespace pelko::platform {

Result<Output> run_output_blocking(Command cmd, std::optional<std::chrono::milliseconds> limit, std::size_t max_bytes) {
  asio::io_context ctx;
  auto done = asio::co_spawn(ctx, run_output(std::move(cmd), limit, max_bytes), asio::use_future);
  ctx.run();
  return done.get();
}

}  // namespace pelko::platform
