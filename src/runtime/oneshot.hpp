#pragma once
// A one-shot reply: one value from one sender to one receiver. A sender dropped without sending is an error at the
// receiver ("reply dropped"), so a waiting caller always hears back.
#include <utility>

#include "runtime/queue.hpp"
#include "support/error.hpp"

namespace pelko::runtime {

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(Sender<T> tx) : tx_(std::move(tx)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;

  // Delivers the value; false when already used or the receiver is gone.
  bool send(T value) {
    if (!tx_) return false;
    const bool ok = tx_.send(std::move(value));
    tx_.reset();
    return ok;
  }
  bool is_closed() const { return tx_.is_closed(); }
  explicit operator bool() const { return static_cast<bool>(tx_); }

 private:
  Sender<T> tx_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

  asio::awaitable<Result<T>> wait() {
    auto v = co_await rx_.recv();
    if (!v) co_return Error("reply dropped");
    co_return std::move(*v);
  }
  Result<T> wait_blocking() {
    auto v = rx_.recv_blocking();
    if (!v) return Error("reply dropped");
    return std::move(*v);
  }

 private:
  Receiver<T> rx_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto [tx, rx] = queue<T>();
  return {OneShotSender<T>(std::move(tx)), OneShotReceiver<T>(std::move(rx))};
}

}  // namespace pelko::runtime
