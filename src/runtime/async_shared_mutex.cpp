/*
 * Grants the reader-writer lock's holds. lock takes the exclusive hold at once when free_for
 * allows and otherwise parks. lock_shared always goes through async_acquire, which still grants a
 * free lock at once. release returns a hold and passes the lock on to waiters at the front of the
 * queue. The counters and the queue are read and changed only under m_.
 */
#include "runtime/async_shared_mutex.hpp"

#include <vector>

namespace pelko::runtime {

boost::asio::awaitable<AsyncSharedMutex::Guard> AsyncSharedMutex::lock() {
  if (auto free = try_lock()) co_return std::move(*free);
  co_await async_acquire(false, boost::asio::use_awaitable);
  co_return Guard(this, false);
}

boost::asio::awaitable<AsyncSharedMutex::Guard> AsyncSharedMutex::lock_shared() {
  co_await async_acquire(true, boost::asio::use_awaitable);
  co_return Guard(this, true);
}

std::optional<AsyncSharedMutex::Guard> AsyncSharedMutex::try_lock() {
  std::lock_guard l(m_);
  if (!free_for(false)) return std::nullopt;
  take(false);
  return Guard(this, false);
}

void AsyncSharedMutex::release(bool shared) {
  std::vector<detail::Parked<void()>> granted;
  {
    std::lock_guard l(m_);
    if (shared) --shared_holders_;
    else exclusive_ = false;
    // The waiters at the front, in order: shared ones together, or one exclusive one once nobody holds the lock.
    while (!waiters_.empty() && !exclusive_) {
      Waiter& next = waiters_.front();
      if (!next.shared && shared_holders_ > 0) break;
      take(next.shared);
      granted.push_back(std::move(next.parked));
      waiters_.pop_front();
    }
  }
  // The granted handlers are completed only after m_ is released, so a woken task that locks or
  // releases again does not find m_ held.
  for (auto& parked : granted) detail::complete(std::move(parked));
}

}  // namespace pelko::runtime
