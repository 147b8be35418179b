#pragma once
// Blocking work awaited from a task (the secret store, HTTP exchanges, git, file walks) runs on the runtime's one
// blocking pool, so a slow server, an unlock prompt or a large folder never holds up a task thread; the runtime
// tells transfers in flight to stop before it joins the pool. An io_context that no runtime owns (some tests) gets a
// pool as a service of its own: when the context shuts down, transfers are told to stop and the pool is joined before
// the context goes, so no finished call ever completes into a context that no longer exists.
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>

#include "runtime/blocking_service.hpp"
#include "runtime/runtime.hpp"

namespace pelko::runtime {

class OffloadService : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit OffloadService(boost::asio::execution_context& ctx);
  ~OffloadService() override;

  boost::asio::thread_pool& pool() { return pool_; }
  const std::atomic<bool>* stopping() const { return &stopping_; }

 private:
  void shutdown() override;

  std::atomic<bool> stopping_{false};
  boost::asio::thread_pool pool_;
};

// The stop request of the offloaded call running on this thread (null outside one); long transfers poll it.
const std::atomic<bool>* current_stop_request();

namespace detail {
class StopScope {
 public:
  explicit StopScope(const std::atomic<bool>* flag);
  ~StopScope();

 private:
  const std::atomic<bool>* previous_;
};
}  // namespace detail

// The pool that blocking work of this context runs on, and the stop request its calls see: the runtime's own pool
// when the context belongs to a Runtime (always, in the app), else a pool of the io_context's own.
struct BlockingPool {
  boost::asio::thread_pool* pool;
  const std::atomic<bool>* stopping;
};
BlockingPool blocking_pool(boost::asio::execution_context& ctx);

// Runs fn on the blocking pool and resumes the caller on its own executor with fn's result. The pool is the
// runtime's own when the executor belongs to a Runtime (always, in the app), else a pool of the io_context's own.
// Capture by reference (the caller's frame outlives the call): GCC 12 destroys a temporary lambda that owns its
// captures twice when it is created inside a co_await expression.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> offload(F fn) {
  auto ex = co_await boost::asio::this_coro::executor;
  const BlockingPool where = blocking_pool(boost::asio::query(ex, boost::asio::execution::context));
  auto call = [&fn, flag = where.stopping] {
    detail::StopScope scope(flag);
    return fn();
  };
  co_return co_await run_blocking(*where.pool, call);
}

}  // namespace pelko::runtime
