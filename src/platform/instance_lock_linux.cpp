/*
 * Opens the lock file and takes an exclusive flock without waiting, then keeps the descriptor in a
 * process-wide atomic so it is never closed and the lock lasts until the process ends.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/instance_lock.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform {
namespace {
std::atomic<int> g_lock_fd{-1};
}

Status hold_instance_lock(const std::filesystem::path& file) {
  // O_NOFOLLOW refuses a link in place of the file; the file is created 0600 and never truncated.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno_error(errno).context("open " + file.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Error("held by another process").with_detail(LockBusy{});
    return errno_error(err).context("lock " + file.string());
  }
  int expected = -1;
  // The descriptor of a later successful call is closed, which releases the lock it just took.
  if (!g_lock_fd.compare_exchange_strong(expected, fd)) ::close(fd);  // only the first one is kept
  return {};
}

}  // namespace pelko::platform
