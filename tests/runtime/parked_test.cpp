// Tasks parked in our own primitives when their runtime goes: they end with it, and whatever outlives the runtime
// (a queue's sender, a flag, a held lock) can be released afterwards without reaching into the freed context.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <functional>
#include <future>
#include <memory>

#include "runtime/async_mutex.hpp"
#include "runtime/queue.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace pelko::runtime {
namespace {

using Token = std::shared_ptr<int>;

// Reads its own inbox: as long as it waits, it keeps a sender of that inbox alive itself.
asio::awaitable<void> read_own_inbox(Token, std::shared_ptr<std::promise<void>> parked) {
  std::pair<Sender<int>, Receiver<int>> inbox = queue<int>();
  parked->set_value();
  while (auto item = co_await inbox.second.recv()) {
  }
}

asio::awaitable<void> read_queue(Token, Receiver<int> rx, std::shared_ptr<std::promise<void>> parked) {
  parked->set_value();
  while (auto item = co_await rx.recv()) {
  }
}

asio::awaitable<void> wait_flag(Token, std::shared_ptr<ShutdownFlag> flag, std::shared_ptr<std::promise<void>> parked) {
  parked->set_value();
  co_await flag->wait();
}

asio::awaitable<void> take_lock(Token, std::shared_ptr<AsyncMutex> m, std::shared_ptr<std::promise<void>> parked) {
  parked->set_value();
  auto guard = co_await m->lock();
}

TEST(Parked, WaitingTasksEndWithTheirRuntime) {
  struct Case {
    const char* name;
    // Spawns the waiting task; returns what outlives the runtime and is released after it.
    std::function<std::function<void()>(asio::any_io_executor, Token, std::shared_ptr<std::promise<void>>)> start;
  } cases[] = {
      {"own inbox",
       [](asio::any_io_executor ex, Token t, std::shared_ptr<std::promise<void>> p) -> std::function<void()> {
         asio::co_spawn(ex, read_own_inbox(std::move(t), std::move(p)), asio::detached);
         return [] {};
       }},
      {"queue whose sender outlives the runtime",
       [](asio::any_io_executor ex, Token t, std::shared_ptr<std::promise<void>> p) -> std::function<void()> {
         auto ends = queue<int>();
         auto task = read_queue(std::move(t), std::move(ends.second), std::move(p));
         asio::co_spawn(ex, std::move(task), asio::detached);
         auto sender = std::make_shared<Sender<int>>(std::move(ends.first));
         return [sender] {
           sender->send(1);
           sender->reset();
         };
       }},
      {"flag set after the runtime",
       [](asio::any_io_executor ex, Token t, std::shared_ptr<std::promise<void>> p) -> std::function<void()> {
         auto flag = std::make_shared<ShutdownFlag>();
         asio::co_spawn(ex, wait_flag(std::move(t), flag, std::move(p)), asio::detached);
         return [flag] { flag->trigger(); };
       }},
      {"lock released after the runtime",
       [](asio::any_io_executor ex, Token t, std::shared_ptr<std::promise<void>> p) -> std::function<void()> {
         auto m = std::make_shared<AsyncMutex>();
         auto held = std::make_shared<AsyncMutex::Guard>(std::move(*m->try_lock()));
         asio::co_spawn(ex, take_lock(std::move(t), m, std::move(p)), asio::detached);
         return [m, held] { held->unlock(); };
       }},
  };
  for (const auto& c : cases) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::function<void()> release;
    {
      Runtime rt(1, 1);
      auto parked = std::make_shared<std::promise<void>>();
      auto reached = parked->get_future();
      release = c.start(rt.executor(), std::move(token), parked);
      reached.get();  // nothing suspends between this and the wait, and stopping lets the running step finish
    }
    EXPECT_TRUE(watch.expired()) << c.name << ": the task outlived its runtime";
    release();
  }
}

}  // namespace
}  // namespace pelko::runtime
