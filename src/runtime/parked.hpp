#pragma once
// A completion handler put aside until its operation completes, with the executor it must run on. Completing it
// always posts, so it never runs inside the caller's locks.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include <utility>

namespace pelko::runtime::detail {

namespace asio = boost::asio;

template <class Signature>
struct Parked {
  asio::any_io_executor executor;
  asio::any_completion_handler<Signature> handler;
};

template <class Signature, class Handler>
Parked<Signature> park(Handler&& handler) {
  asio::any_io_executor ex = asio::get_associated_executor(handler, asio::system_executor());
  return {std::move(ex), asio::any_completion_handler<Signature>(std::forward<Handler>(handler))};
}

template <class Signature, class... Args>
void complete(Parked<Signature> parked, Args&&... args) {
  auto ex = std::move(parked.executor);
  asio::post(ex, [h = std::move(parked.handler), ... a = std::forward<Args>(args)]() mutable {
    std::move(h)(std::move(a)...);
  });
}

}  // namespace pelko::runtime::detail
