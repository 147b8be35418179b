#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  if (ec) co_return stream_failure("websocket write", ec);
  co_return Status{};
}

asio::awaitable<Status> WsSocket::write_binary(std::span<const std::uint8_t> data) {
  ws_.binary(true);
  auto [ec, n] = co_await ws_.async_write(asio::const_buffer(data.data(), data.size()), kToken);
  if (ec) co_return stream_failure("websocket write", ec);
  co_return Status{};
}

asio::awaitable<Status> WsSocket::ping() {
  auto [ec] = co_await ws_.async_ping({}, kToken);
  if (ec) co_return stream_failure("websocket ping", ec);
  co_return Status{};
}

asio::awaitable<Status> WsSocket::close() {
  auto [ec] = co_await ws_.async_close(websocket::close_reason{}, kToken);
  if (ec) co_return stream_failure("websocket close", ec);
  co_return Status{};
}

void WsSocket::drop() { ws_.next_layer().drop(); }

}  // namespace pelko::net
