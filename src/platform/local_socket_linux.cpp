/*
 * Unix stream sockets over asio: a listener bound at a new path and restricted to 0600, a client
 * connect with the system's errors for bad paths, and the peer's user id from the kernel's
 * credentials.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/local_socket.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform::local_socket {

Result<Acceptor> listen(boost::asio::any_io_executor ex, const std::filesystem::path& path) {
  // sun_path holds the path and its terminating NUL, so a path of exactly its size does not fit.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path))
    return Error("socket path too long").context(path.string());
  boost::system::error_code ec;
  Acceptor acceptor(ex);
  acceptor.open(boost::asio::local::stream_protocol(), ec);
  if (!ec) acceptor.bind(boost::asio::local::stream_protocol::endpoint(path.string()), ec);
  if (ec) return Error(ec.message()).context("listen on " + path.string());
  // The folder is already private; the socket itself is for this user only as well.
  if (::chmod(path.c_str(), 0600) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return errno_error(err).context("restrict " + path.string());
  }
  // max_listen_connections is the system's largest backlog.
  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ::unlink(path.c_str());
    return Error(ec.message()).context("listen on " + path.string());
  }
  return acceptor;
}

Result<Socket> connect(boost::asio::any_io_executor ex, const std::string& path) {
  Socket socket(ex);
  boost::system::error_code ec;
  // Errors shaped like the system's own for a path that cannot be bound to an address.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return errno_error(ENAMETOOLONG);
  if (path.empty()) return errno_error(ENOENT);
  socket.connect(boost::asio::local::stream_protocol::endpoint(path), ec);
  if (ec) return Error(ec.message());
  return socket;
}

std::optional<uid_t> peer_uid(Socket& socket) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the peer's credentials as they were when the connection was made.
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

}  // namespace pelko::platform::local_socket
