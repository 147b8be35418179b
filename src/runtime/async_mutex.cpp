#include "runtime/async_mutex.hpp"

#include <condition_variable>

namespace pelko::runtime {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto free = try_lock()) co_return std::move(*free);
  co_await async_acquire(asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::unique_lock l(m_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Hand the lock straight to the next waiter: it stays locked in between.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  l.unlock();
  detail::complete(std::move(next));
}

AsyncMutex::Guard AsyncMutex::lock_blocking() {
  std::mutex done_m;
  std::condition_variable done_cv;
  bool done = false;
  {
    std::unique_lock l(m_);
    if (!locked_) {
      locked_ = true;
      return Guard(this);
    }
    // A waiter whose completion runs on the system executor and wakes this thread.
    waiters_.push_back(detail::park<void()>([&] {
      std::lock_guard g(done_m);
      done = true;
      done_cv.notify_one();
    }));
  }
  std::unique_lock g(done_m);
  done_cv.wait(g, [&] { return done; });
  return Guard(this);
}

}  // namespace pelko::runtime
