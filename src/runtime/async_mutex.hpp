#pragma once
// A mutex that a task may hold across waits. Waiters are served first come, first served; a waiting task parks
// without blocking its thread. AsyncGuarded<T> keeps a value that is reached only while holding its lock.
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/parked.hpp"

namespace pelko::runtime {

namespace asio = boost::asio;

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      unlock();
      m_ = std::exchange(o.m_, nullptr);
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  template <class Token>
  auto async_acquire(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          auto parked = detail::park<void()>(std::move(handler));
          std::unique_lock l(m_);
          if (!locked_) {
            locked_ = true;
            l.unlock();
            detail::complete(std::move(parked));
            return;
          }
          waiters_.push_back(std::move(parked));
        },
        token);
  }

  // Waits for the lock; the guard releases it. A free lock is taken at once, without a trip through the
  // executor (free means no one waits, so the order of waiters holds).
  asio::awaitable<Guard> lock();

  // Takes the lock only if it is free now.
  std::optional<Guard> try_lock() {
    std::lock_guard l(m_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

  // For threads outside the runtime (tests, start-up): blocks until the lock is free.
  Guard lock_blocking();

 private:
  void unlock();

  std::mutex m_;
  bool locked_ = false;
  std::deque<detail::Parked<void()>> waiters_;
};

template <class T>
class AsyncGuarded {
 public:
  class Locked {
   public:
    Locked(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), v_(v) {}
    T& operator*() const { return *v_; }
    T* operator->() const { return v_; }
    void unlock() { guard_.unlock(); }

   private:
    AsyncMutex::Guard guard_;
    T* v_;
  };

  AsyncGuarded() = default;
  explicit AsyncGuarded(T v) : value_(std::move(v)) {}

  asio::awaitable<Locked> lock() {
    auto g = co_await mutex_.lock();
    co_return Locked(std::move(g), &value_);
  }
  Locked lock_blocking() { return Locked(mutex_.lock_blocking(), &value_); }
  std::optional<Locked> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Locked(std::move(*g), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace pelko::runtime
