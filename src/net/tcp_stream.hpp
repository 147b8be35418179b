#pragma once
// The TCP connection under a websocket, shared by the plain and the TLS stream (byte_stream.cpp, tls_stream.cpp).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "net/byte_stream.hpp"
#include "net/websocket.hpp"
#include "support/error.hpp"

namespace pelko::net {

using Endpoints = boost::asio::ip::tcp::resolver::results_type;

// Connects within options.connect_timeout (when one is given; the limit is left running for the TLS handshake), with
// keep-alive probes so that a silently vanished peer is noticed by the system too, and without Nagle's delay: every
// message is written whole, and small ones (a tool call, its result) must not wait for the previous one's
// acknowledgement.
boost::asio::awaitable<Status> connect_tcp(boost::beast::tcp_stream& stream, const Endpoints& endpoints,
                                           const ConnectOptions& options);
// Closes the socket (the websocket's end of a failed connection), or shuts it down and closes it (a drop).
void close_tcp(boost::beast::tcp_stream& stream);
void drop_tcp(boost::beast::tcp_stream& stream);

// The TLS connection to an address already resolved (tls_stream.cpp).
boost::asio::awaitable<Result<ByteStream>> open_tls_stream(boost::asio::any_io_executor ex, const WsAddress& address,
                                                           const ConnectOptions& options, const Endpoints& endpoints);

}  // namespace pelko::net
