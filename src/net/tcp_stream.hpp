#pragma once
// The TCP connection under a websocket, shared by the plain and the TLS stream (byte_stream.cpp, tls_stream.cpp).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <optional>
#include <utility>

#include "net/byte_stream.hpp"
#include "net/websocket.hpp"
#include "support/error.hpp"

namespace pelko::net {

using Endpoints = boost::asio::ip::tcp::resolver::results_type;

using Clock = boost::asio::steady_timer::clock_type;

// Connects before `deadline` when there is one (the limit is left running for the TLS handshake), with keep-alive
// probes so that a silently vanished peer is noticed by the system too, and without Nagle's delay: every message is
// written whole, and small ones (a tool call, its result) must not wait for the previous one's acknowledgement.
boost::asio::awaitable<Status> connect_tcp(boost::beast::tcp_stream& stream, const Endpoints& endpoints,
                                           std::optional<Clock::time_point> deadline);
// Closes the socket (the websocket's end of a failed connection), or shuts it down and closes it (a drop).
void close_tcp(boost::beast::tcp_stream& stream);
void drop_tcp(boost::beast::tcp_stream& stream);

// A ByteStream over a Beast stream whose lowest layer is a TCP stream: reads, writes and the teardown go to it.
template <class Stream>
class StreamOf : public ByteStream::Impl {
 public:
  template <class... Args>
  explicit StreamOf(Args&&... args) : stream_(std::forward<Args>(args)...) {}

  Stream& stream() { return stream_; }
  boost::beast::tcp_stream& tcp() { return boost::beast::get_lowest_layer(stream_); }

  boost::asio::any_io_executor executor() override { return stream_.get_executor(); }
  void read_some(ReadBuffers buffers, TransferHandler handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(WriteBuffers buffers, TransferHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  void teardown(boost::beast::role_type role, TeardownHandler handler) override {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream_, std::move(handler));
  }
  void close_socket() override { close_tcp(tcp()); }
  void drop() override { drop_tcp(tcp()); }

 private:
  Stream stream_;
};

// The TLS connection to an address already resolved (tls_stream.cpp).
boost::asio::awaitable<Result<ByteStream>> open_tls_stream(boost::asio::any_io_executor ex, const WsAddress& address,
                                                           const ConnectOptions& options, const Endpoints& endpoints,
                                                           std::optional<Clock::time_point> deadline);

}  // namespace pelko::net
