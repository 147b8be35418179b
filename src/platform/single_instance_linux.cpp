#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/beneath.hpp"
#include "platform/private_dir.hpp"
#include "platform/single_instance.hpp"
#include "support/errno_error.hpp"
#include "support/log.hpp"
#include "support/try.hpp"

namespace pelko::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = 64 * 1024;
// How long one attempt waits for the instance's answer.
constexpr auto kAnswerTimeout = std::chrono::seconds(10);

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return Error("socket path too long").context(path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads until the peer closes its side, a newline, the size limit or the deadline.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxMessage) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (const auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      break;
    }
  }
  return out;
}

enum class HandOver { taken, refused, failed };

// One attempt of a later launch: delivers the message to the instance listening on the socket and waits for its
// acknowledgement. Refused when nothing listens there yet (or any more), or when the instance closes the connection
// without taking the message (it is going away).
HandOver try_hand_over(const sockaddr_un& addr, const std::string& message, Clock::time_point deadline, Error& error) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno_error(errno).context("socket");
    return HandOver::failed;
  }
  HandOver result = HandOver::refused;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    if (!peer_is_this_user(fd)) {
      error = Error("the running instance belongs to another user");
      result = HandOver::failed;
    } else if (send_all(fd, message + "\n")) {
      const auto ack = read_line(fd, deadline);
      if (ack && *ack == "ok") result = HandOver::taken;
    }
  } else if (errno != ENOENT && errno != ECONNREFUSED) {
    error = errno_error(errno).context("connect to the running instance");
    result = HandOver::failed;
  }
  ::close(fd);
  return result;
}

}  // namespace

// A later launch keeps trying while the running instance holds on without taking it: an app that is ending takes a
// second or two, one still building its window answers once its loop runs, and on a busy machine either can take
// many seconds.
Result<std::optional<SingleInstance>> SingleInstance::claim(std::string_view app_id, const std::string& message,
                                                            std::chrono::milliseconds patience) {
  PELKO_TRY_CONTEXT(auto dir, private_runtime_dir(app_id), "single instance");
  const fs::path lock_path = dir / "instance.lock";
  const fs::path socket_path = dir / "instance.sock";

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return errno_error(errno).context("open " + lock_path.string()).context("single instance");
  auto addr = socket_address(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return std::move(addr).error().context("single instance");
  }
  // A launch counts as handed over only when a live instance acknowledges it. An instance that is going away holds
  // the lock a little longer but takes no message; this launch waits for the lock and then starts itself.
  const auto deadline = Clock::now() + patience;
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    Error error;
    if (err != EWOULDBLOCK) {
      ::close(lock_fd);
      errno = err;
      return errno_error(errno).context("lock " + lock_path.string()).context("single instance");
    }
    const HandOver sent = try_hand_over(*addr, message, std::min(deadline, Clock::now() + kAnswerTimeout), error);
    if (sent == HandOver::taken) {
      ::close(lock_fd);
      return std::optional<SingleInstance>();
    }
    if (sent == HandOver::failed || Clock::now() >= deadline) {
      ::close(lock_fd);
      // Either way an instance holds the lock: one that cannot be reached is not one this launch may start beside.
      if (sent == HandOver::refused) error = Error("the running instance did not take this launch");
      return error.with_detail(InstanceNotAnswering{}).context("single instance");
    }
    ::usleep(20 * 1000);
  }

  // We hold the lock, so any socket file left is from a copy that has ended.
  ::unlink(socket_path.c_str());
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    Error e = errno_error(errno).context("listen on " + socket_path.string());
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return e.context("single instance");
  }
  return std::optional<SingleInstance>(SingleInstance(lock_fd, listen_fd));
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      thread_(std::move(other.thread_)) {}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::serve(std::function<bool(std::string message)> on_message) {
  thread_ = std::thread([fd = listen_fd_, on_message = std::move(on_message)] {
    for (;;) {
      const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the guard is closing
      }
      if (!peer_is_this_user(conn)) {
        log::get().warn("single instance: ignored a connection from another user");
        ::close(conn);
        continue;
      }
      auto message = read_line(conn, Clock::now() + std::chrono::seconds(2));
      // Acknowledged only when taken: a launch that gets no "ok" starts by itself once this instance has gone.
      if (message && on_message(std::move(*message))) (void)send_all(conn, "ok\n");
      ::close(conn);
    }
  });
}

}  // namespace pelko::platform
