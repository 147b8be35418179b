#pragma once
// The websocket over a ByteStream. Its parts are compiled in three units (websocket.cpp: the upgrade, ws_read.cpp:
// reading, ws_write.cpp: writing, pings and the close), each instantiating only its own Beast operations.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "net/byte_stream.hpp"
#include "net/websocket.hpp"
#include "support/error.hpp"

namespace pelko::net {

class WsSocket final : public WebSocket, public std::enable_shared_from_this<WsSocket> {
 public:
  explicit WsSocket(ByteStream stream);
  ~WsSocket() override;

  boost::beast::websocket::stream<ByteStream>& ws() { return ws_; }

  // Watches for silence once the connection is open (see ConnectOptions::idle_timeout): after half the limit with
  // nothing received a ping goes out, and when nothing (not even the pong) has come half the limit after that, the
  // connection is closed and the pending read fails with a timeout. The stream's own idle timer would do the same,
  // but it is re-armed by every read, which costs a timer cancel and a wake-up of another thread per message; this
  // one runs only when a period of silence could have ended.
  void watch_idle(std::chrono::milliseconds limit);

  boost::asio::awaitable<Result<WsMessage>> read() override;
  boost::asio::awaitable<Status> write_text(std::string text) override;
  boost::asio::awaitable<Status> write_binary(std::span<const std::uint8_t> data) override;
  boost::asio::awaitable<Status> ping() override;
  boost::asio::awaitable<Status> close() override;
  void drop() override;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kKeepReadBuffer = 1u << 20;

  void heard() { last_heard_ = Clock::now(); }
  // A failure after the watch gave the connection up is reported as the timeout it is.
  boost::system::error_code as_reported(const boost::system::error_code& ec) const;
  void arm_idle(Clock::time_point at);
  void on_idle_timer();
  void send_idle_ping();

  boost::beast::websocket::stream<ByteStream> ws_;
  boost::beast::flat_buffer read_buffer_;

  // The silence watch; everything below runs on the socket's strand.
  boost::asio::steady_timer idle_timer_;
  std::chrono::milliseconds idle_half_{0};
  Clock::time_point last_heard_{};
  std::optional<Clock::time_point> pinged_at_;  // the watch's ping since the last thing heard
  bool ping_on_the_way_ = false;                // a ping (the watch's or the owner's) is being written
  bool timed_out_ = false;
};

}  // namespace pelko::net
