#pragma once
// A reader-writer lock that a task may hold across waits: many shared holders at once, or one exclusive holder.
// Waiters are served first come, first served (a shared waiter behind an exclusive one waits for it), so neither side
// starves; a waiting task parks without blocking its thread.
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/parked.hpp"

namespace pelko::runtime {

class AsyncSharedMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncSharedMutex* m, bool shared) : m_(m), shared_(shared) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), shared_(o.shared_) {}
    Guard& operator=(Guard&& o) noexcept {
      unlock();
      m_ = std::exchange(o.m_, nullptr);
      shared_ = o.shared_;
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->release(shared_);
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncSharedMutex* m_ = nullptr;
    bool shared_ = false;
  };

  AsyncSharedMutex() = default;
  AsyncSharedMutex(const AsyncSharedMutex&) = delete;
  AsyncSharedMutex& operator=(const AsyncSharedMutex&) = delete;

  // Waits for the lock alone.
  boost::asio::awaitable<Guard> lock();
  // Waits for the lock beside other shared holders.
  boost::asio::awaitable<Guard> lock_shared();
  // Takes the lock alone only if nobody holds it or waits for it now.
  std::optional<Guard> try_lock();

 private:
  struct Waiter {
    detail::Parked<void()> parked;
    bool shared = false;
  };

  template <class Token>
  auto async_acquire(bool shared, Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this, shared](auto handler) {
          auto parked = detail::park<void()>(std::move(handler));
          std::unique_lock l(m_);
          if (free_for(shared)) {
            take(shared);
            l.unlock();
            detail::complete(std::move(parked));
            return;
          }
          waiters_.push_back(Waiter{std::move(parked), shared});
        },
        token);
  }

  // Under m_: whether a new holder of this kind may take the lock without passing anyone who waits.
  bool free_for(bool shared) const { return waiters_.empty() && !exclusive_ && (shared || shared_holders_ == 0); }
  void take(bool shared) {
    if (shared) ++shared_holders_;
    else exclusive_ = true;
  }
  void release(bool shared);

  std::mutex m_;
  std::size_t shared_holders_ = 0;
  bool exclusive_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace pelko::runtime
