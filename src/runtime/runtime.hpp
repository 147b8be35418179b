#pragma once
// The asynchronous runtime: one multi-threaded io_context for tasks and a pool for blocking work (file walks, git,
// the keyring), so a slow call never stalls a task thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/parked.hpp"

namespace pelko::runtime {

namespace asio = boost::asio;

// Runs fn on the given pool and resumes the awaiting coroutine on its own executor with fn's result. An exception
// fn throws is thrown again in the awaiting coroutine, never on the pool's thread (where it would end the app).
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::thread_pool& pool, F fn) {
  using R = std::invoke_result_t<F>;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> out{};
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&pool, &out, &fn, &failure](auto handler) {
        auto parked = detail::park_for_job<void()>(std::move(handler));
        asio::post(pool, [&out, &fn, &failure, parked = std::move(parked)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
            } else {
              out.emplace(fn());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          detail::complete(std::move(parked));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) {
    if (!out) throw std::logic_error("blocking job ended without its result");  // never: it sets one or throws
    co_return std::move(*out);
  }
}

class Runtime {
 public:
  // task_threads 0 means one per core (at least two).
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return pool_; }

  // Runs fn on the blocking pool and resumes the caller on its own executor with fn's result. Pass a named
  // lambda, not one written inside the co_await expression (GCC 12 destroys such a temporary twice).
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> blocking(F fn) {
    return run_blocking(pool_, std::move(fn));
  }

  // Stops the task threads and the pool and waits for them (pending tasks are dropped).
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

}  // namespace pelko::runtime
