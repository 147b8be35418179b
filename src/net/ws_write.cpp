#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "net/ws_socket.hpp"

namespace pelko::net {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Both kinds of message are written as the same buffer type, so the write is compiled once.
asio::awaitable<Status> WsSocket::write_text(std::string text) {
  ws_.text(true);
  auto [ec, n] = co_await ws_.async_write(asio::const_buffer(text.data(), text.size()), kToken);
  if (ec) co_return stream_failure("websocket write", as_reported(ec));
  co_return Status{};
}

asio::awaitable<Status> WsSocket::write_binary(std::span<const std::uint8_t> data) {
  ws_.binary(true);
  auto [ec, n] = co_await ws_.async_write(asio::const_buffer(data.data(), data.size()), kToken);
  if (ec) co_return stream_failure("websocket write", as_reported(ec));
  co_return Status{};
}

asio::awaitable<Status> WsSocket::ping() {
  // The stream writes one ping at a time: while the silence watch's ping is on its way, that one is this one too.
  if (ping_on_the_way_) co_return Status{};
  ping_on_the_way_ = true;
  auto [ec] = co_await ws_.async_ping({}, kToken);
  ping_on_the_way_ = false;
  if (ec) co_return stream_failure("websocket ping", as_reported(ec));
  co_return Status{};
}

asio::awaitable<Status> WsSocket::close() {
  idle_timer_.cancel();  // the closing handshake has its own limit
  auto [ec] = co_await ws_.async_close(websocket::close_reason{}, kToken);
  if (ec) co_return stream_failure("websocket close", ec);
  co_return Status{};
}

void WsSocket::drop() {
  idle_timer_.cancel();
  ws_.next_layer().drop();
}

void WsSocket::watch_idle(std::chrono::milliseconds limit) {
  idle_half_ = limit / 2;
  ws_.control_callback([weak = weak_from_this()](websocket::frame_type, boost::beast::string_view) {
    if (auto self = weak.lock()) self->heard();
  });
  heard();
  arm_idle(last_heard_ + idle_half_);
}

void WsSocket::arm_idle(Clock::time_point at) {
  idle_timer_.expires_at(at);
  idle_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_idle_timer();
  });
}

void WsSocket::on_idle_timer() {
  const auto now = Clock::now();
  if (pinged_at_ && last_heard_ >= *pinged_at_) pinged_at_.reset();  // something came after the ping
  if (!pinged_at_) {
    const auto quiet_until = last_heard_ + idle_half_;
    if (now < quiet_until) return arm_idle(quiet_until);
    send_idle_ping();
    pinged_at_ = now;
    return arm_idle(now + idle_half_);
  }
  const auto give_up_at = *pinged_at_ + idle_half_;
  if (now < give_up_at) return arm_idle(give_up_at);
  timed_out_ = true;
  beast_close_socket(ws_.next_layer());  // the pending read fails
}

void WsSocket::send_idle_ping() {
  if (ping_on_the_way_) return;  // the owner's ping asks the same
  ping_on_the_way_ = true;
  ws_.async_ping({}, [weak = weak_from_this()](boost::system::error_code) {
    if (auto self = weak.lock()) self->ping_on_the_way_ = false;
  });
}

boost::system::error_code WsSocket::as_reported(const boost::system::error_code& ec) const {
  return timed_out_ ? boost::system::error_code(boost::beast::error::timeout) : ec;
}

}  // namespace pelko::net
