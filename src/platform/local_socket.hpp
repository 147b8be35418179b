#pragma once
// Local stream sockets between processes of this user: a private folder for them, a listener that only this user
// can reach, the peer's user id, and a client connect.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace pelko::platform::local_socket {

using Socket = boost::asio::local::stream_protocol::socket;
using Acceptor = boost::asio::local::stream_protocol::acceptor;

// Listens on a new socket at `path` (which must not exist yet), readable and writable by this user only.
Result<Acceptor> listen(boost::asio::any_io_executor ex, const std::filesystem::path& path);

// Connects to the socket at `path`; the system's error when that fails.
Result<Socket> connect(boost::asio::any_io_executor ex, const std::string& path);

// The user id of the process at the other end.
std::optional<uid_t> peer_uid(Socket& socket);

}  // namespace pelko::platform::local_socket
