/*
 * Exercises the runtime's building blocks from the test thread: the blocking pool and offload, the
 * queue channel with its senders, receivers and room waits, the select pump, the one-shot reply,
 * the async mutex and guarded value, and the watch and shutdown flag. Most tests build their own
 * Runtime, start coroutines on its executor and wait for them through futures. Several tests mix
 * plain threads with coroutines to check that blocking and awaiting users of one primitive see
 * each other's work.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <variant>

#include "runtime/async_mutex.hpp"
#include "runtime/offload.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/watch.hpp"

namespace pelko::runtime {
namespace {

// Spawns the task on the runtime and blocks the calling thread on its future; an exception
// escaping the task is rethrown by get.
template <class T>
T run_on(Runtime& rt, asio::awaitable<T> task) {
  return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

asio::awaitable<std::string> blocking_job_failure(Runtime& rt) {
  // The int return type gives blocking a value type to await even though the job only throws.
  auto job = []() -> int { throw std::runtime_error("job failed"); };
  try {
    (void)co_await rt.blocking(job);
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

asio::awaitable<int> blocking_job_value(Runtime& rt) {
  auto job = [] { return 7; };
  co_return co_await rt.blocking(job);
}

// With a single blocking thread, the third job only yields 7 if that thread survived both throwing
// jobs.
TEST(Runtime, AnExceptionInABlockingJobReachesItsCallerAndThePoolGoesOn) {
  Runtime rt{2, 1};
  EXPECT_EQ(run_on(rt, blocking_job_failure(rt)), "job failed");
  EXPECT_EQ(run_on(rt, blocking_job_failure(rt)), "job failed");
  EXPECT_EQ(run_on(rt, blocking_job_value(rt)), 7);
}

// Returns the ids of the threads that ran the blocking job and the offloaded one.
asio::awaitable<std::pair<std::thread::id, std::thread::id>> pool_threads(Runtime& rt) {
  auto here = [] { return std::this_thread::get_id(); };
  const auto blocking = co_await rt.blocking(here);
  const auto offloaded = co_await runtime::offload(here);
  co_return std::make_pair(blocking, offloaded);
}

TEST(Runtime, OffloadedCallsRunOnTheRuntimesOnePool) {
  Runtime rt{2, 1};  // one blocking thread: both jobs must run on it
  auto [blocking, offloaded] = run_on(rt, pool_threads(rt));
  // Equal ids prove a shared pool only because that pool has just one thread.
  EXPECT_EQ(blocking, offloaded);
}

// room(n) completes once fewer than n items wait: with 0, 1 and 2 queued, room(2) stays pending
// after one receive and completes after the second.
TEST(Channel, RoomWaitsUntilTheReaderHasTakenEnough) {
  Runtime rt{2, 1};
  auto [tx, rx] = queue<int>();
  for (int i = 0; i < 3; ++i) tx.send(i);
  auto room = asio::co_spawn(rt.executor(), tx.room(2), asio::use_future);
  EXPECT_EQ(rx.recv_blocking(), 0);  // two left: still no room below two
  EXPECT_EQ(room.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(rx.try_recv(), 1);
  room.get();
  // Room is there at once when the queue is short, and once the receiver is gone.
  asio::co_spawn(rt.executor(), tx.room(5), asio::use_future).get();
  for (int i = 0; i < 5; ++i) tx.send(i);
  // Six items wait, so room(1) can only complete through the close below.
  auto gone = asio::co_spawn(rt.executor(), tx.room(1), asio::use_future);
  rx.close();
  gone.get();
}

// Two senders share one queue; the receiver closes only when both are reset, and the items arrive
// in send order 1, 2, 3.
TEST(Channel, ReceiverSeesEveryItemThenClosedWhenLastSenderGoes) {
  Runtime rt(2);
  auto [tx, rx] = queue<int>();
  auto tx2 = tx;
  tx.send(1);
  tx2.send(2);
  tx.reset();
  EXPECT_FALSE(rx.is_closed());
  tx2.send(3);
  tx2.reset();
  // The receiver is a coroutine parameter, moved into the coroutine frame, so it outlives the
  // immediately invoked lambda object.
  auto got = run_on(rt, [](Receiver<int> r) -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await r.recv()) out.push_back(*v);
    co_return out;
  }(std::move(rx)));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

// A receiver that refuses more keeps what was sent before: its reader takes all of it, in order, then sees the end,
// with senders still there (waiting already, or asking after), while their later sends fail.
TEST(Channel, RefusingMoreEndsAfterEverythingSentBefore) {
  Runtime rt(2);
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "the reader already waiting" : "the reader asking after");
    auto [tx, rx] = queue<int>();
    // Shared so the spawned reader and the test thread reach the same receiver.
    auto shared_rx = std::make_shared<Receiver<int>>(std::move(rx));
    if (!waiting) {
      tx.send(1);
      tx.send(2);
      shared_rx->refuse_more();
    }
    auto done = asio::co_spawn(
        rt.executor(),
        [shared_rx]() -> asio::awaitable<std::vector<int>> {
          std::vector<int> out;
          while (auto v = co_await shared_rx->recv()) out.push_back(*v);
          co_return out;
        },
        asio::use_future);
    if (waiting) {
      tx.send(1);
      tx.send(2);
      shared_rx->refuse_more();
    }
    // Once more is refused, sends fail and the sender reports closed though the receiver still
    // exists.
    EXPECT_FALSE(tx.send(3));
    EXPECT_TRUE(tx.is_closed());
    // The 60-second wait turns a hang into a failure instead of a stuck test.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(shared_rx->is_closed());
  }
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = queue<int>();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, BlockingReceiverWakesOnSendAndOnClose) {
  auto [tx, rx] = queue<int>();
  std::thread producer([tx = std::move(tx)]() mutable {
    // The delay makes the first recv_blocking actually block before the value arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx.send(7);
  });
  EXPECT_EQ(rx.recv_blocking(), 7);
  // When the producer's function finishes, its captured sender is destroyed, so the second receive
  // sees the close.
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
  producer.join();
}

// Many producers on many threads feed several sources; one select loop pumps them into an inbox and must see every
// item exactly once, plus each source's close.
TEST(Select, InboxLosesNothingUnderConcurrency) {
  Runtime rt(4);
  constexpr int kSources = 6;
  constexpr int kProducersPerSource = 4;
  constexpr int kItems = 5000;
  struct Item {
    int source;
    int value;
  };
  struct Closed {
    int source;
  };
  using Event = std::variant<Item, Closed>;
  auto [inbox_tx, inbox] = queue<Event>();
  std::vector<std::thread> producers;
  for (int s = 0; s < kSources; ++s) {
    // Not a structured binding: the producers' lambdas capture the sender, which clang 14 does not allow of one.
    auto source = queue<int>();
    auto& tx = source.first;
    pump(
        rt.executor(), std::move(source.second), inbox_tx,
        [s](int v) {
          return Event(Item{s, v});
        },
        Event(Closed{s}));
    for (int p = 0; p < kProducersPerSource; ++p)
      producers.emplace_back([tx, p] {
        // Values p * kItems + i are unique within a source, from 0 up to 19999 for producer 3,
        // item 4999.
        for (int i = 0; i < kItems; ++i) tx.send(p * kItems + i);
      });
  }
  // Dropping the test's own inbox sender lets the reader's loop end once the pumps are done.
  inbox_tx.reset();
  // The reader runs on another thread so it drains the inbox while this thread joins the
  // producers.
  auto counted = std::async(std::launch::async, [&rt, rx = std::move(inbox)]() mutable {
    return run_on(rt, [](Receiver<Event> r) -> asio::awaitable<std::pair<long, int>> {
      long sum = 0;
      int closed = 0;
      std::vector<std::vector<bool>> seen(kSources, std::vector<bool>(kProducersPerSource * kItems));
      while (auto ev = co_await r.recv()) {
        if (auto* item = std::get_if<Item>(&*ev)) {
          EXPECT_FALSE(seen[item->source][item->value]);
          seen[item->source][item->value] = true;
          ++sum;
        } else {
          ++closed;
        }
      }
      co_return std::make_pair(sum, closed);
    }(std::move(rx)));
  });
  for (auto& t : producers) t.join();
  producers.clear();
  const auto [items, closed] = counted.get();
  // 6 sources × 4 producers × 5000 items = 120,000 items, each seen once.
  EXPECT_EQ(items, static_cast<long>(kSources) * kProducersPerSource * kItems);
  EXPECT_EQ(closed, kSources);
}

TEST(OneShot, ValueArrivesAndDroppedSenderIsAnError) {
  Runtime rt(2);
  {
    auto [tx, rx] = oneshot<std::string>();
    // The value is sent from a plain thread while the coroutine awaits it.
    std::thread t([tx = std::move(tx)]() mutable { tx.send("done"); });
    auto got = run_on(rt, rx.wait());
    t.join();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "done");
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto dropped = std::move(tx); }
    auto got = run_on(rt, rx.wait());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "reply dropped");
  }
}

// 200 tasks on four threads each hold the lock across a 50 µs timer wait, so overlapping holders
// would raise the recorded peak above one.
TEST(AsyncMutex, HeldAcrossWaitsWithoutOverlap) {
  Runtime rt(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::atomic<int> done{0};
  constexpr int kTasks = 200;
  std::promise<void> all_done;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          const int now = ++inside;
          int prev = max_inside.load();
          // On failure compare_exchange_weak reloads prev, and the loop stops once the stored peak
          // is at least now.
          while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {
          }
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::microseconds(50));
          co_await timer.async_wait(asio::use_awaitable);
          --inside;
          guard.unlock();
          if (++done == kTasks) all_done.set_value();
        },
        asio::detached);
  }
  all_done.get_future().wait();
  EXPECT_EQ(max_inside.load(), 1);
  // With every guard released, try_lock succeeds instead of returning nullopt.
  EXPECT_FALSE(mutex.try_lock() == std::nullopt);
}

TEST(AsyncGuarded, BlockingAndAsyncUsersShareOneValue) {
  Runtime rt(2);
  AsyncGuarded<int> counter(0);
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 100; ++i)
    tasks.push_back(asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          auto v = co_await counter.lock();
          *v += 1;
        },
        asio::use_future));
  // These blocking increments race the 100 awaiting ones, so any lost update leaves the total
  // below 200.
  for (int i = 0; i < 100; ++i) *counter.lock_blocking() += 1;
  for (auto& t : tasks) t.get();
  EXPECT_EQ(*counter.lock_blocking(), 200);
}

TEST(Watch, WaitersSeeChangesAndShutdownReleasesEveryone) {
  Runtime rt(2);
  Watch<int> w(0);
  // changed_since waits for a set after the current version and yields the new value; the sleep
  // lets it park before set(5).
  auto seen = asio::co_spawn(rt.executor(), w.changed_since(w.version()), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  w.set(5);
  EXPECT_EQ(seen.get(), 5);

  auto flag = std::make_shared<ShutdownFlag>();
  std::vector<std::future<void>> waiters;
  // All ten waiters park on one flag, and a single trigger must release every one of them.
  for (int i = 0; i < 10; ++i) waiters.push_back(asio::co_spawn(rt.executor(), flag->wait(), asio::use_future));
  flag->trigger();
  for (auto& f : waiters) f.get();
  // A waiter that comes after the trigger returns at once.
  asio::co_spawn(rt.executor(), flag->wait(), asio::use_future).get();
  EXPECT_TRUE(flag->is_set());
}

TEST(Runtime, BlockingWorkRunsOffTheTaskThreads) {
  Runtime rt(1, 2);
  auto out = run_on(rt, [&]() -> asio::awaitable<std::pair<bool, bool>> {
    const auto task_thread = std::this_thread::get_id();
    // The job compares the thread it runs on with the coroutine's.
    const bool elsewhere = co_await rt.blocking([&] { return std::this_thread::get_id() != task_thread; });
    co_return std::make_pair(elsewhere, std::this_thread::get_id() == task_thread);
  }());
  EXPECT_TRUE(out.first);
  // After the await, the coroutine is back on the thread it started on.
  EXPECT_TRUE(out.second);
}

}  // namespace
}  // namespace pelko::runtime
