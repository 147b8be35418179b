#pragma once
// The websocket over a ByteStream. Its parts are compiled in three units (websocket.cpp: the upgrade, ws_read.cpp:
// reading, ws_write.cpp: writing, pings and the close), each instantiating only its own Beast operations.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "net/byte_stream.hpp"
#include "net/websocket.hpp"
#include "support/error.hpp"

namespace pelko::net {

class WsSocket final : public WebSocket {
 public:
  explicit WsSocket(ByteStream stream);
  ~WsSocket() override;

  boost::beast::websocket::stream<ByteStream>& ws() { return ws_; }

  boost::asio::awaitable<Result<WsMessage>> read() override;
  boost::asio::awaitable<Status> write_text(std::string text) override;
  boost::asio::awaitable<Status> write_binary(std::span<const std::uint8_t> data) override;
  boost::asio::awaitable<Status> ping() override;
  boost::asio::awaitable<Status> close() override;
  void drop() override;

 private:
  static constexpr std::size_t kKeepReadBuffer = 1u << 20;

  boost::beast::websocket::stream<ByteStream> ws_;
  boost::beast::flat_buffer read_buffer_;
};

}  // namespace pelko::net
