/*
 * Queues unawaited work on the blocking pool that belongs to the executor's context.
 */
#include "runtime/post_blocking.hpp"

#include <boost/asio/post.hpp>

#include "runtime/offload.hpp"
#include "runtime/spawn.hpp"

namespace pelko::runtime {

void post_blocking(const boost::asio::any_io_executor& ex, std::function<void()> fn, const char* name) {
  const auto [pool, flag] = blocking_pool(boost::asio::query(ex, boost::asio::execution::context));
  boost::asio::post(*pool, [fn = std::move(fn), flag = flag, name] {
    detail::StopScope scope(flag);
    try {
      fn();
    } catch (...) {
      // Caught so a throwing job is reported under its name rather than ending a pool thread.
      detail::report_task_exception(name, std::current_exception());
    }
  });
}

}  // namespace pelko::runtime
