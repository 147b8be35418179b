#pragma once
// The one websocket client: plain TCP for "ws://" addresses, TLS for "wss://" ones (the system trust store plus an
// optional extra authority, peer and host name verified, SNI for names). Used by the gateway and the relay channel.
//
// A socket belongs to the strand it was opened with: every call comes from that strand, and at most one read and
// one write (write_text, write_binary, ping or close) are outstanding at a time.
//
// Addresses hold access tokens and tickets in their query: nothing here logs an address, and errors name at most
// the host.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::net {

// The parts of a ws/wss address.
struct WsAddress {
  bool tls = false;
  std::string host;         // without brackets, for resolving and the certificate check
  std::string port;         // the scheme's default when the address names none
  std::string target;       // path and query, "/" when the address has no path
  std::string host_header;  // host (IPv6 in brackets) and port, the port left out when it is the default
  bool userinfo = false;    // the address had "user@" before the host; it is never sent
};

// Splits "ws[s]://[user@]host[:port][/path][?query]"; any other scheme is an error.
Result<WsAddress> parse_ws_address(std::string_view url);

struct ConnectOptions {
  // Limit for the host's lookup, the TCP connection and the TLS handshake together, and again for the websocket
  // upgrade; none waits as long as the network does.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Once connected: with nothing received for half this long a ping goes out, and with nothing (not even the pong)
  // for this long the connection counts as dead and the pending read fails. None waits for ever.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // A PEM file of extra certificate authorities trusted beside the system's (tests use their own CA).
  std::string extra_ca_file;
};

struct WsMessage {
  enum class Kind { Text, Binary, Close } kind = Kind::Text;
  std::string data;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // The next text or binary message; Close when the peer closed the connection or the stream ended. Pings are
  // answered and pongs skipped on the way. An error means the connection is gone.
  virtual boost::asio::awaitable<Result<WsMessage>> read() = 0;
  virtual boost::asio::awaitable<Status> write_text(std::string text) = 0;
  virtual boost::asio::awaitable<Status> write_binary(std::span<const std::uint8_t> data) = 0;
  // A ping with an empty payload.
  virtual boost::asio::awaitable<Status> ping() = 0;
  // Sends a Close frame without a status code and waits for it to be written.
  virtual boost::asio::awaitable<Status> close() = 0;
  // Tears the connection down at once, without a closing handshake; an outstanding read ends with an error.
  virtual void drop() = 0;
};

// Resolves, connects, runs the TLS handshake for "wss" and the plain upgrade request (a User-Agent, no other
// extra headers). `ex` is the strand the calling task runs on: the socket's own timers complete there, so they
// never run beside the task on another thread.
boost::asio::awaitable<Result<std::shared_ptr<WebSocket>>> connect_websocket(boost::asio::any_io_executor ex,
                                                                             WsAddress address, ConnectOptions options);

}  // namespace pelko::net
