#pragma once
// Runs a coroutine on a runtime and waits for its result from the test's thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace pelko::testing {

template <class T>
T run_on(runtime::Runtime& rt, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace pelko::testing
