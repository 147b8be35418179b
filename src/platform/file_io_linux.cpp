/*
 * Thin wrappers over Linux file and process calls, each turning a failed call into an error built
 * from errno: a bounded read, access checks, unnamed files that get their name later, a lock that
 * never waits, a liveness check for a process number, path resolution, modes, sync, rename and
 * removal. A file from open_unnamed_at has no entry in its folder until name_unnamed links one, so
 * a caller can write it whole before it can be seen there.
 */
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/file_io.hpp"
#include "support/try.hpp"

namespace pelko::platform {

// Reads until EOF or until `max` bytes are held; a longer input gives only its first `max` bytes.
// With max 10000 the buffer first grows by 4096, and if all of it is filled, by min(8192, 5904),
// reaching exactly 10000.
Result<std::string> read_up_to(int fd, std::size_t max) {
  // Pieces from 4 KiB up to 64 KiB: a small file (most read here are) does not zero-fill pages it never uses.
  constexpr std::size_t kFirstPiece = 4 << 10, kPiece = 64 << 10;
  std::string bytes;
  std::size_t piece = kFirstPiece;
  while (bytes.size() < max) {
    const std::size_t at = bytes.size();
    bytes.resize(at + std::min(piece, max - at));
    PELKO_TRY(const std::size_t n, read_some(fd, bytes.data() + at, bytes.size() - at));
    // Shrinks back to what was actually read, so zero bytes from the resize never reach the
    // result.
    bytes.resize(at + n);
    if (n == 0) break;
    // Each piece doubles, from 4 KiB through 8, 16 and 32 KiB, then stays at 64 KiB.
    piece = std::min(piece * 2, kPiece);
  }
  return bytes;
}

bool may_access(const std::string& path, int mode) { return ::access(path.c_str(), mode) == 0; }

// AT_EACCESS checks with the effective user and group ids, where access() uses the real ones.
bool may_write_at(int dir_fd, const char* name) { return ::faccessat(dir_fd, name, W_OK, AT_EACCESS) == 0; }

Result<UniqueFd> open_unnamed_at(int dir_fd, mode_t mode) {
  // O_TMPFILE makes a file with no name in the folder; a file system without support for it fails
  // here.
  const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return errno_error(errno);
  return UniqueFd(fd);
}

Status name_unnamed(int fd, int dir_fd, const char* name) {
  // Through the descriptor's entry in /proc: linkat's AT_EMPTY_PATH would need a capability a user lacks.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // AT_SYMLINK_FOLLOW makes linkat link the file that the /proc entry points to, not the entry
  // itself; an existing `name` is an error.
  if (::linkat(AT_FDCWD, self.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) != 0) return errno_error(errno);
  return {};
}

// Only EINTR is retried; a lock held elsewhere (EWOULDBLOCK) or any other failure gives false.
bool try_lock_file(int fd) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

long this_process_id() { return static_cast<long>(::getpid()); }

bool process_gone(long pid) {
  // A number outside pid_t's range cannot name a live process.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
  // Signal 0 only checks: EPERM means the process exists under another user, so only ESRCH counts
  // as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

Result<std::string> real_path(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, hence the free below.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return errno_error(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Status make_folder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return errno_error(errno);
  return {};
}

Status set_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return errno_error(errno);
  return {};
}

Status set_mode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return errno_error(errno);
  return {};
}

Status sync(int fd) {
  if (::fsync(fd) != 0) return errno_error(errno);
  return {};
}

Status rename_at(int from_dir, const char* from_name, int to_dir, const char* to_name, Overwrite overwrite) {
  // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing the target.
  const unsigned flags = overwrite == Overwrite::Never ? RENAME_NOREPLACE : 0;
  if (::renameat2(from_dir, from_name, to_dir, to_name, flags) != 0) return errno_error(errno);
  return {};
}

Status remove_at(int dir_fd, const char* name, bool folder) {
  if (::unlinkat(dir_fd, name, folder ? AT_REMOVEDIR : 0) != 0) return errno_error(errno);
  return {};
}

Status remove_path(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno_error(errno);
  return {};
}

}  // namespace pelko::platform
