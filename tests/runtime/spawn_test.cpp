// Tasks started with runtime::spawn leave a trace in the log when they fail, and none when they end well.
#include "runtime/spawn.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <boost/asio/io_context.hpp>

#include <sstream>
#include <stdexcept>

#include "support/log.hpp"

namespace pelko::runtime {
namespace {

namespace asio = boost::asio;

// The co_return makes this a coroutine, so the throw comes from the coroutine's body rather than
// from an ordinary call.
asio::awaitable<void> throws() {
  throw std::runtime_error("boom");
  co_return;
}
asio::awaitable<void> ends_well() { co_return; }
// The expected log line puts the context before the error, joined by ": ", giving "send frame:
// refused".
asio::awaitable<Status> fails() { co_return Error("refused").context("send frame"); }
asio::awaitable<Status> succeeds() { co_return Status{}; }
asio::awaitable<Result<int, std::string>> fails_with_text() { co_return std::string("no such order"); }

TEST(Spawn, AFailingTaskLeavesATraceInTheLog) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // With "%l %v", each record reads as the level name, a space, then the message, which is the
  // form of every expected string below.
  sink->set_pattern("%l %v");
  spdlog::logger& logger = log::get("runtime").backend();
  const auto level = logger.level();
  logger.set_level(spdlog::level::info);
  // The sink is appended after the logger's own sinks, so the pop_back at the end removes this
  // one.
  logger.sinks().push_back(sink);

  struct Case {
    const char* name;
    void (*start)(asio::io_context&, const char*);
    const char* logged;  // empty: nothing
  } cases[] = {
      {"thrower", [](asio::io_context& io, const char* n) { spawn(io.get_executor(), throws(), n); },
       "error task thrower ended by an exception: boom\n"},
      {"quiet", [](asio::io_context& io, const char* n) { spawn(io.get_executor(), ends_well(), n); }, ""},
      {"failer", [](asio::io_context& io, const char* n) { spawn(io.get_executor(), fails(), n); },
       "warning task failer failed: send frame: refused\n"},
      {"fine", [](asio::io_context& io, const char* n) { spawn(io.get_executor(), succeeds(), n); }, ""},
      {"texter", [](asio::io_context& io, const char* n) { spawn(io.get_executor(), fails_with_text(), n); },
       "warning task texter failed: no such order\n"},
      {"lambda",
       [](asio::io_context& io, const char* n) {
         // Here spawn gets a callable that makes the task instead of a task, and the log still
         // names it.
         spawn(
             io.get_executor(), []() -> asio::awaitable<void> { return throws(); }, n);
       },
       "error task lambda ended by an exception: boom\n"},
  };
  // A fresh io_context per case means run() returns once that case's task has ended and logged, so
  // the stream is complete before the comparison.
  for (const auto& c : cases) {
    // Empties the shared stream so each case sees only its own lines.
    out.str("");
    asio::io_context io;
    c.start(io, c.name);
    io.run();
    EXPECT_EQ(out.str(), c.logged) << c.name;
  }
  // EXPECT_EQ never leaves the test early, so the logger's sinks and level are put back after
  // every case has run.
  logger.sinks().pop_back();
  logger.set_level(level);
}

}  // namespace
}  // namespace pelko::runtime
