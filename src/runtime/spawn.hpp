#pragma once
// Starting a task that nobody awaits. Every such task goes through `spawn`, never through a bare co_spawn with
// `detached`, which drops whatever ended the task: here an exception that escapes the task is logged as an error
// naming it, and so is a failed Result that it returns (as a warning), so a task that fails always leaves a trace.
//
//   runtime::spawn(ex, read_loop(ws, inbox_tx), "gateway read loop");
//   runtime::spawn(ex, [state]() -> asio::awaitable<void> { ... }, "command");
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <type_traits>
#include <utility>

#include "support/error.hpp"

namespace pelko::runtime {

namespace detail {

// Log the end of the task called `name`; neither throws.
void report_task_exception(const char* name, const std::exception_ptr& error) noexcept;
void report_task_failure(const char* name, const std::string& text) noexcept;

template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};

template <class T>
void report_value(const char* name, const T& value) {
  if constexpr (is_result<T>::value) {
    if (value.ok()) return;
    if constexpr (std::is_same_v<std::decay_t<decltype(value.error())>, Error>) {
      report_task_failure(name, value.error().full());
    } else if constexpr (std::is_convertible_v<decltype(value.error()), std::string>) {
      report_task_failure(name, value.error());
    } else {
      report_task_failure(name, "failed");
    }
  }
}

template <class T>
auto completion(const char* name) {
  if constexpr (std::is_void_v<T>) {
    return [name](const std::exception_ptr& error) {
      if (error) report_task_exception(name, error);
    };
  } else {
    return [name](const std::exception_ptr& error, T value) {
      if (error) {
        report_task_exception(name, error);
      } else {
        report_value(name, value);
      }
    };
  }
}

}  // namespace detail

// Starts `task` on `ex`; `name` (a literal) names it in the log. A task of no value on a plain executor, the most
// common kind, is started by spawn.cpp, so that each unit that starts one does not compile Asio's start of it again.
void spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task, const char* name);
template <class Executor, class T>
void spawn(const Executor& ex, boost::asio::awaitable<T> task, const char* name) {
  boost::asio::co_spawn(ex, std::move(task), detail::completion<T>(name));
}

// Starts the coroutine that `make` (a callable returning an awaitable, e.g. a lambda owning its captures) returns.
template <class Executor, class F>
requires std::is_invocable_v<F>
void spawn(const Executor& ex, F make, const char* name) {
  using T = typename std::invoke_result_t<F>::value_type;
  boost::asio::co_spawn(ex, std::move(make), detail::completion<T>(name));
}

}  // namespace pelko::runtime
