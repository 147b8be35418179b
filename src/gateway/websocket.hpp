#pragma once
// A websocket client over plain TCP ("ws://") or TLS ("wss://", system trust store, host name checked), for one
// connection's life. Reads and writes must come from one strand; one read and one write may be outstanding at once.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "support/error.hpp"

namespace pelko::gateway {

// The parts of a ws/wss address.
struct WsAddress {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::string port;
  std::string target;  // path and query
};

// Splits "ws[s]://host[:port][/path][?query]"; any other scheme is an error.
Result<WsAddress> parse_ws_address(const std::string& url);

struct WsMessage {
  enum class Kind { Text, Binary, Close } kind = Kind::Text;
  std::string data;
};

class WsClient {
 public:
  virtual ~WsClient() = default;

  // Connects and performs the plain upgrade request (no extra headers). The error never contains the address.
  static boost::asio::awaitable<Result<std::unique_ptr<WsClient>>> connect(boost::asio::any_io_executor ex,
                                                                          WsAddress address);

  // The next data message, or Close when the peer closed the connection or the stream ended. Pings are answered
  // on the way.
  virtual boost::asio::awaitable<Result<WsMessage>> read() = 0;
  virtual boost::asio::awaitable<Status> write_text(std::string text) = 0;
  // Tears the connection down without a closing handshake; a pending read ends.
  virtual void drop() = 0;
};

}  // namespace pelko::gateway
