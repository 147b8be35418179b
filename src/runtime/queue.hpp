#pragma once
// An unbounded first-in first-out queue between tasks and threads. Senders are counted: when the last one is gone
// the receiver sees "closed" (an empty optional) after every queued item. A send never waits; it fails only when the
// receiver is gone or refuses more (`refuse_more`, which keeps what is queued). One receiver, awaited from a coroutine
// or blocked on from a plain thread. A producer that must not run ahead of its reader awaits `room(limit)` before
// sending (one such wait at a time per queue).
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/parked.hpp"

namespace pelko::runtime {

namespace asio = boost::asio;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
  // No send is taken any more; the receiver sees "closed" once it has taken what was queued before.
  bool refusing = false;
  // Whether the receiver sees "closed" once nothing is queued.
  bool ending() const { return senders == 0 || refusing; }
  std::optional<Parked<void(std::optional<T>)>> waiter;
  std::optional<Parked<void()>> room_waiter;
  std::size_t room_below = 0;

  // Releases a producer waiting for room once the queue is short enough or the receiver is gone. Called with m
  // held; releases it.
  void release_room(std::unique_lock<std::mutex>& lock) {
    if (room_waiter && (receiver_gone || items.size() < room_below)) {
      auto parked = std::move(*room_waiter);
      room_waiter.reset();
      lock.unlock();
      complete(std::move(parked));
      return;
    }
    lock.unlock();
  }

  // Completes a pending asynchronous receive, if any, with the next item or "closed". Called with m held; the
  // handler runs later on its own executor, never inline.
  void wake(std::unique_lock<std::mutex>& lock) {
    cv.notify_all();
    if (!waiter || (items.empty() && !ending())) return;
    auto parked = std::move(*waiter);
    waiter.reset();
    std::optional<T> value;
    if (!items.empty()) {
      value.emplace(std::move(items.front()));
      items.pop_front();
    }
    release_room(lock);
    complete(std::move(parked), std::move(value));
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false when the receiver is gone or refuses more, or this sender is empty.
  bool send(T value) const {
    if (!s_) return false;
    std::unique_lock lock(s_->m);
    if (s_->receiver_gone || s_->refusing) return false;
    s_->items.push_back(std::move(value));
    s_->wake(lock);
    return true;
  }

  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->m);
    return s_->receiver_gone || s_->refusing;
  }

  // True when fewer than `limit` items are queued or the receiver is gone: `room(limit)` would return at once, and a
  // producer that checks first saves its trip through the executor.
  bool has_room(std::size_t limit) const {
    if (!s_) return true;
    std::lock_guard lock(s_->m);
    return s_->receiver_gone || s_->items.size() < limit;
  }

  // Returns once fewer than `limit` items are queued (at once if they already are) or the receiver is gone.
  template <class Token = asio::use_awaitable_t<>>
  auto room(std::size_t limit, Token&& token = {}) const {
    return asio::async_initiate<Token, void()>(
        [s = s_, limit](auto handler) {
          std::unique_lock lock(s->m);
          s->room_below = limit;
          s->room_waiter.emplace(detail::park<void()>(std::move(handler)));
          s->release_room(lock);
        },
        token);
  }

  explicit operator bool() const { return s_ != nullptr; }

  // Drops this sender's share; the receiver closes when no sender is left.
  void reset() {
    if (!s_) return;
    // The state may die with this share (receiver already gone): keep it alive until the lock is released.
    const auto s = std::move(s_);
    std::unique_lock lock(s->m);
    if (--s->senders == 0) s->wake(lock);
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->m);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item, or an empty optional once every sender is gone (or `refuse_more` was called) and the queue is
  // drained.
  template <class Token = asio::use_awaitable_t<>>
  auto recv(Token&& token = {}) {
    return asio::async_initiate<Token, void(std::optional<T>)>(
        [s = s_](auto handler) {
          std::unique_lock lock(s->m);
          s->waiter.emplace(detail::park<void(std::optional<T>)>(std::move(handler)));
          s->wake(lock);
        },
        token);
  }

  // Blocks the calling thread until an item arrives or the queue closes.
  std::optional<T> recv_blocking() {
    std::unique_lock lock(s_->m);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->ending(); });
    return take(lock);
  }

  // Like recv_blocking, but gives up after the timeout (an empty optional; see is_closed()).
  std::optional<T> recv_blocking_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(s_->m);
    s_->cv.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->ending(); });
    return take(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(s_->m);
    return take(lock);
  }

  // True once no sender is left (or more are refused) and nothing is queued.
  bool is_closed() const {
    std::lock_guard lock(s_->m);
    return s_->ending() && s_->items.empty();
  }

  // Refuses further sends but keeps what is queued: the reader takes every item sent before, in order, then sees
  // "closed". An end that comes after everything sent before it, whichever thread the reader runs on.
  void refuse_more() {
    if (!s_) return;
    std::unique_lock lock(s_->m);
    s_->refusing = true;
    s_->wake(lock);
  }

  // Refuses further sends and drops what is queued.
  void close() {
    if (!s_) return;
    std::unique_lock lock(s_->m);
    s_->receiver_gone = true;
    s_->items.clear();
    s_->release_room(lock);
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->items.front()));
    s_->items.pop_front();
    s_->release_room(lock);
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> queue() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace pelko::runtime
