#pragma once
// Runs a coroutine on a runtime and waits for its result from the test's thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace pelko::testing {

template <class T>
T run_on(runtime::Runtime& rt, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

// Like run_on, on a strand of the runtime that make(strand) receives: for code whose objects (a websocket and its
// timers) must run on the executor of the task that uses them.
template <class Make>
auto run_on_strand(runtime::Runtime& rt, Make make) {
  auto strand = boost::asio::make_strand(rt.executor());
  return boost::asio::co_spawn(strand, make(boost::asio::any_io_executor(strand)), boost::asio::use_future).get();
}

}  // namespace pelko::testing
