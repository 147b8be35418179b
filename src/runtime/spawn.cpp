/*
 * Starts fire-and-forget void tasks on an any_io_executor, and turns how a task ended into one log
 * line: an exception as an error, a failed result as a warning. Any error from logging itself is
 * swallowed.
 */
#include "runtime/spawn.hpp"

#include "support/log.hpp"

namespace pelko::runtime {

void spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task, const char* name) {
  boost::asio::co_spawn(ex, std::move(task), detail::completion<void>(name));
}

namespace detail {

void report_task_exception(const char* name, const std::exception_ptr& error) noexcept {
  const char* what = "an unknown exception";
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    try {
      text = e.what();
      // what points into text, which lives until the function returns, so the log call below still
      // reads a valid message.
      what = text.c_str();
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    log::get("runtime").error("task {} ended by an exception: {}", name, what);
  } catch (...) {
  }
}

void report_task_failure(const char* name, const std::string& text) noexcept {
  try {
    log::get("runtime").warn("task {} failed: {}", name, text);
  } catch (...) {
  }
}

}  // namespace detail
}  // namespace pelko::runtime
