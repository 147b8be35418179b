#pragma once
// The relay's websocket, over TLS for "wss" addresses (system trust store, peer and host-name verification) and
// plain TCP only for "ws" ones. One reader and one writer may be outstanding at a time, both on the executor the
// socket was opened with (a strand).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::noise {

struct SocketOptions {
  // Limit for resolving, connecting and the TLS and websocket handshakes together.
  std::chrono::milliseconds connect_timeout{30000};
  // A PEM file of extra certificate authorities trusted beside the system's (tests use their own CA).
  std::string extra_ca_file;
};

struct SocketMessage {
  enum class Kind { Text, Binary, Closed } kind = Kind::Binary;
  std::string data;
};

class RelaySocket {
 public:
  virtual ~RelaySocket() = default;

  // The next text or binary message; Closed when the peer sent a Close frame. Pings and pongs are answered or
  // skipped inside. An error means the connection is gone.
  virtual boost::asio::awaitable<Result<SocketMessage>> read() = 0;
  virtual boost::asio::awaitable<Status> write_binary(std::span<const std::uint8_t> data) = 0;
  virtual boost::asio::awaitable<Status> ping() = 0;
  // Sends a Close frame without a status code and waits for it to be written.
  virtual boost::asio::awaitable<Status> close() = 0;
  // Drops the connection at once; an outstanding read ends with an error.
  virtual void abort() = 0;
};

// Opens the websocket at a "ws://" or "wss://" address (the path and query are sent as given).
boost::asio::awaitable<Result<std::shared_ptr<RelaySocket>>> connect_socket(boost::asio::any_io_executor ex,
                                                                            std::string url,
                                                                            SocketOptions options);

}  // namespace pelko::noise
