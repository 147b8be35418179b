#pragma once
// Blocking calls of this module (the secret store, HTTP exchanges) run on a pool of their own threads, so a slow
// server or an unlock prompt never holds up a task thread. The pool lives for the whole process.
#include <boost/asio/thread_pool.hpp>

#include "runtime/runtime.hpp"

namespace pelko::api {

boost::asio::thread_pool& blocking_pool();

// Runs fn on the pool and resumes the caller on its own executor with fn's result. Capture by reference (the
// caller's frame outlives the call): GCC 12 destroys a temporary lambda that owns its captures twice when it is
// created inside a co_await expression.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> offload(F fn) {
  return runtime::run_blocking(blocking_pool(), std::move(fn));
}

}  // namespace pelko::api
