#pragma once
// A value that tasks can read at any time and wait to see change. ShutdownFlag is the one-way special case:
// once triggered it stays set, and every waiter, present or future, is released.
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/parked.hpp"

namespace pelko::runtime {

namespace asio = boost::asio;

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard l(m_);
    return value_;
  }
  std::uint64_t version() const {
    std::lock_guard l(m_);
    return version_;
  }

  void set(T v) {
    std::vector<detail::Parked<void()>> ready;
    {
      std::lock_guard l(m_);
      value_ = std::move(v);
      ++version_;
      ready.swap(waiters_);
    }
    for (auto& h : ready) detail::complete(std::move(h));
  }

  // Waits until the version moves past `seen` and returns the value then.
  asio::awaitable<T> changed_since(std::uint64_t seen) {
    for (;;) {
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
          [this, seen](auto handler) {
            std::unique_lock l(m_);
            auto parked = detail::park<void()>(std::move(handler));
            if (version_ != seen) {
              l.unlock();
              detail::complete(std::move(parked));
              return;
            }
            waiters_.push_back(std::move(parked));
          },
          asio::use_awaitable);
      std::lock_guard l(m_);
      if (version_ != seen) co_return value_;
    }
  }

 private:
  mutable std::mutex m_;
  T value_;
  std::uint64_t version_ = 0;
  std::vector<detail::Parked<void()>> waiters_;
};

class ShutdownFlag {
 public:
  void trigger() {
    if (!watch_.get()) watch_.set(true);
  }
  bool is_set() const { return watch_.get(); }
  // Returns once the flag is set (at once if it already is).
  asio::awaitable<void> wait() {
    while (!watch_.get()) co_await watch_.changed_since(0);
  }

 private:
  Watch<bool> watch_{false};
};

}  // namespace pelko::runtime
