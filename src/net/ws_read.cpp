#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

#include "net/ws_socket.hpp"

namespace pelko::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// An end of stream without a Close frame counts as the peer closing: servers and proxies often just hang up.
bool is_close(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

asio::awaitable<Result<WsMessage>> WsSocket::read() {
  // One buffer for every read (one read at a time): a stream of large messages does not grow a new one each time.
  read_buffer_.consume(read_buffer_.size());
  if (read_buffer_.capacity() > kKeepReadBuffer) read_buffer_ = beast::flat_buffer();
  auto [ec, n] = co_await ws_.async_read(read_buffer_, asio::as_tuple(asio::use_awaitable));
  if (timed_out_ && ec) co_return stream_failure("websocket read", as_reported(ec));
  if (is_close(ec)) co_return WsMessage{WsMessage::Kind::Close, {}};
  if (ec) co_return stream_failure("websocket read", ec);
  heard();
  co_return WsMessage{ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                      beast::buffers_to_string(read_buffer_.data())};
}

}  // namespace pelko::net
