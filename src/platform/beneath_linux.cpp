#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/beneath.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

bool lies_beneath(const std::string& root, const std::string& got) {
  return root == "/" || got == root || (got.starts_with(root) && got[root.size()] == '/');
}

// Where an open descriptor really is, or empty when that cannot be told.
std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char resolved[PATH_MAX];
  ssize_t n = ::readlink(link, resolved, sizeof resolved - 1);
  return n < 0 ? std::string() : std::string(resolved, static_cast<std::size_t>(n));
}

// Opens without creating or truncating, then keeps the descriptor only when `accept` approves where it lies.
template <class Accept>
int open_then_check(int dirfd, const std::string& rel, int flags, Accept accept) {
  int fd = ::openat(dirfd, rel.c_str(), (flags & ~(O_CREAT | O_TRUNC | O_EXCL)) | O_CLOEXEC);
  if (fd < 0) return -errno;
  std::string got = fd_path(fd);
  if (got.empty() || !accept(got)) {
    ::close(fd);
    return -EXDEV;
  }
  if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

// Kernels without openat2: open normally, then make sure that what was opened lies beneath the folder. Nothing is
// created or truncated before that check: an existing file is opened first and truncated once it is known to lie
// beneath; a missing one is created in its folder, itself opened and checked first, never through a link.
int open_checked(int dirfd, const std::string& root, const std::string& rel, int flags, mode_t mode) {
  auto inside = [&root](const std::string& got) { return lies_beneath(root, got); };
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  int fd = exclusive ? -ENOENT : open_then_check(dirfd, rel, flags, inside);
  if (fd != -ENOENT || !(flags & O_CREAT)) return fd;
  auto slash = rel.rfind('/');
  std::string parent = slash == std::string::npos ? std::string(".") : rel.substr(0, slash);
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  int dir = open_then_check(dirfd, parent, O_PATH | O_DIRECTORY, inside);
  if (dir < 0) return dir;
  fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int err = errno;
  ::close(dir);
  return fd < 0 ? -err : fd;
}

// Opens `rel` below the folder `root` with openat2 and the given resolve flags; where the kernel has no openat2,
// `fallback(dirfd, rel)` opens it instead. Returns the descriptor or -errno.
template <class Fallback>
int open_resolving(const std::string& root, std::string_view rel_view, int flags, mode_t mode,
                   unsigned long long resolve, Fallback fallback) {
  // The system reads a path up to its first NUL: "a\0../../x" would open "a". Such a path names nothing.
  if (root.find('\0') != std::string::npos || rel_view.find('\0') != std::string_view::npos) return -EINVAL;
  int dirfd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return -errno;
  std::string rel = rel_view.empty() ? std::string(".") : std::string(rel_view);
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
  int result;
  if (fd >= 0) {
    result = static_cast<int>(fd);
  } else if (errno == ENOSYS || errno == EPERM) {
    result = fallback(dirfd, rel);
  } else {
    result = -errno;
  }
  ::close(dirfd);
  return result;
}

// A descriptor or -errno as the Result the callers get.
Result<UniqueFd> owned(int fd) {
  if (fd < 0) return errno_error(-fd);
  return UniqueFd(fd);
}

int open_beneath_raw(const std::string& root, std::string_view rel_view, int flags, mode_t mode = 0) {
  return open_resolving(root, rel_view, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS,
                        [&](int dirfd, const std::string& rel) { return open_checked(dirfd, root, rel, flags, mode); });
}

}  // namespace

Result<UniqueFd> open_beneath(const std::string& root, std::string_view rel_view, int flags, mode_t mode) {
  return owned(open_beneath_raw(root, rel_view, flags, mode));
}

Result<UniqueFd> duplicate_fd(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return owned(copy < 0 ? -errno : copy);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_error(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_error(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<UniqueFd> open_dir_beneath(const std::string& root, std::string_view rel_view, bool create) {
  int fd = open_beneath_raw(root, rel_view, O_RDONLY | O_DIRECTORY);
  if (fd != -ENOENT || !create) return owned(fd);
  std::string rel(rel_view);
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    auto next = rel.find('/', pos);
    if (next == std::string::npos) next = rel.size();
    std::string base = pos == 0 ? std::string() : rel.substr(0, pos - 1);
    int parent = open_beneath_raw(root, base, O_RDONLY | O_DIRECTORY);
    if (parent < 0) return errno_error(-parent);
    std::string name = rel.substr(pos, next - pos);
    int rc = name.empty() ? 0 : ::mkdirat(parent, name.c_str(), 0777);
    int err = errno;
    // A folder made here is on disk once its parent is: flushed now, or a crash could lose it with what it holds.
    if (rc == 0 && !name.empty() && ::fsync(parent) != 0 && errno != EINVAL) {
      rc = -1;
      err = errno;
    }
    ::close(parent);
    if (rc != 0 && err != EEXIST) return errno_error(err);
    pos = next + 1;
  }
  return owned(open_beneath_raw(root, rel, O_RDONLY | O_DIRECTORY));
}

Result<UniqueFd> open_beneath_exact(const std::string& root, std::string_view rel_view, int flags, mode_t mode) {
  // Without openat2: the opened entry must be exactly root/rel, so no link was followed on the way.
  const std::string expected = rel_view.empty() ? root : (root == "/" ? "/" : root + "/") + std::string(rel_view);
  auto fallback = [&](int dirfd, const std::string& rel) {
    const int fd = open_then_check(dirfd, rel, flags | O_NOFOLLOW,
                                   [&expected](const std::string& got) { return got == expected; });
    return fd == -EXDEV ? -ELOOP : fd;
  };
  return owned(open_resolving(root, rel_view, flags, mode,
                              RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, fallback));
}

}  // namespace pelko::platform
