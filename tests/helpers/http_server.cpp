/*
 * Serves canned HTTP answers on a loopback port picked by the kernel. One background thread
 * accepts connections and serves each to completion before the next, so an answer sent in slow
 * pieces delays every later request. answers_ and hits_ are shared between test code and that
 * thread under m_. The destructor sets stopping_, which the thread checks after each poll of at
 * most 50 ms or after each served connection.
 */
#include "helpers/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pelko::testing {
namespace {

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE; any failure just stops
    // sending.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port is left 0, so the kernel picks the port, which getsockname reads back below.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("test http server: bind failed");
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Connections are served one at a time on this thread.
      if (conn >= 0) serve(conn);
    }
  });
}

HttpServer::~HttpServer() {
  stopping_ = true;
  thread_.join();
  ::close(listen_fd_);
}

void HttpServer::answer(const std::string& path, HttpAnswer a) {
  std::lock_guard l(m_);
  answers_[path] = std::move(a);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpServer::hits(const std::string& path) {
  std::lock_guard l(m_);
  return hits_[path];
}

void HttpServer::serve(int conn) {
  std::string request;
  char buf[4096];
  // Only the request head is read, and the body is ignored; 2 s of silence or a closed peer stops
  // the wait.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{conn, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const auto sp1 = request.find(' ');
  const auto sp2 = request.find(' ', sp1 + 1);
  // For "GET /a?b HTTP/1.1", sp1 = 3 and sp2 = 8, giving "/a?b", so a query string is part of the
  // key; with no space at all the path is "".
  const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
  HttpAnswer a{404, "not found", true, {}};
  {
    std::lock_guard l(m_);
    // Every request is counted, including those for paths with no answer set.
    ++hits_[path];
    if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
  }
  int one = 1;
  ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Without Content-Length, the connection's close is all that marks the end of the body.
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
  if (a.content_length) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  head += "\r\n";
  send_all(conn, head);
  if (a.pieces.empty()) {
    send_all(conn, a.body);
  } else {
    std::size_t at = 0;
    for (std::size_t piece : a.pieces) {
      // The pause comes before every piece, the first included; substr clamps when the sizes add
      // up to more than the body.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      send_all(conn, std::string_view(a.body).substr(at, piece));
      at += piece;
    }
  }
  ::shutdown(conn, SHUT_WR);
  ::close(conn);
}

}  // namespace pelko::testing
