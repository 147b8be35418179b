#pragma once
// Files through their names and descriptors: opening, inspecting, reading, listing, renaming and removing. These
// are the system calls the rest of the app makes on files (opening beneath a root is `beneath.hpp`). Every
// descriptor opened here is closed on exec, and a failure is the system's own error (`errno_error`; `errno_of`
// tells its number), to which the caller adds its context. The walk and the searches call the small ones for
// every file and folder, so those are inline and allocate nothing unless the call fails.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/beneath.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform {

// Opens `path` with open(2) flags and mode.
inline Result<UniqueFd> open_path(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return errno_error(errno);
  return UniqueFd(fd);
}

// Opens the entry `name` (one name, no "/") of the open folder `dir_fd` with open(2) flags and mode; a link there is
// followed unless the flags hold O_NOFOLLOW.
inline Result<UniqueFd> open_at(int dir_fd, const char* name, int flags, mode_t mode = 0) {
  const int fd = ::openat(dir_fd, name, flags | O_CLOEXEC, mode);
  if (fd < 0) return errno_error(errno);
  return UniqueFd(fd);
}

// The metadata of `path`: of what a link there points to (stat_path), or of the entry itself (lstat_path).
inline Result<struct stat> stat_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_error(errno);
  return st;
}
inline Result<struct stat> lstat_path(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno_error(errno);
  return st;
}

// The metadata of the entry `name` of the open folder `dir_fd` itself, never following a link.
inline Result<struct stat> stat_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error(errno);
  return st;
}

// The metadata of an open file.
inline Result<struct stat> stat_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error(errno);
  return st;
}

// Whether `path` names an entry, a link counting as one even when it leads nowhere.
inline bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// One read into `buf`, an interrupted one tried again: the count of bytes read, 0 at the end of the file.
inline Result<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error(errno);
  }
}

// Reads from the file's position until its end, or until `max` bytes are read.
Result<std::string> read_up_to(int fd, std::size_t max);

// Whether this user may reach `path` in the way `mode` asks (access(2): R_OK, W_OK, X_OK, F_OK), links followed.
bool may_access(const std::string& path, int mode);

// Whether this user may write the entry `name` of the open folder `dir_fd` (links followed), judged as the system
// judges an open for writing: by the effective user, its file-system identity and capabilities, the mode bits and
// any ACL (faccessat(2) with AT_EACCESS). False with the error kept in errno.
bool may_write_at(int dir_fd, const char* name);

// A new file in the open folder `dir_fd` that has no name yet (O_TMPFILE), open for writing with `mode`; fails with
// EOPNOTSUPP, EISDIR or EINVAL where the file system cannot make one. A process that dies before naming it
// leaves nothing behind.
Result<UniqueFd> open_unnamed_at(int dir_fd, mode_t mode);
// Gives the unnamed file `fd` the name `name` in `dir_fd`; fails with EEXIST when the name is taken.
Status name_unnamed(int fd, int dir_fd, const char* name);

// Takes an exclusive advisory lock (flock(2)) on the open file `fd` without waiting: false when another open file
// holds it. The system releases it when the last descriptor of the holder closes, so a killed holder frees it.
bool try_lock_file(int fd);

// This process's id, and whether a process with the id `pid` is gone (no such process in this one's view).
long this_process_id();
bool process_gone(long pid);

// The canonical form of `path`: absolute, every link, "." and ".." resolved (realpath(3)).
Result<std::string> real_path(const std::string& path);

// Creates the folder `path` (its parent must exist) with the permission bits `mode`.
Status make_folder(const std::string& path, mode_t mode);

// Sets the permission bits of an open file / of `path` (links followed).
Status set_mode(int fd, mode_t mode);
Status set_mode(const std::string& path, mode_t mode);

// Flushes an open file (or folder) to the disk.
Status sync(int fd);

// Renames the entry `from_name` of the folder `from_dir` to `to_name` of `to_dir`. Overwrite::Never leaves an
// entry already there alone and fails with EEXIST, checked and renamed in one step.
enum class Overwrite { Allowed, Never };
Status rename_at(int from_dir, const char* from_name, int to_dir, const char* to_name, Overwrite overwrite);

// Removes the entry `name` of the open folder `dir_fd`, never following a link: an empty folder with `folder`,
// anything else without.
Status remove_at(int dir_fd, const char* name, bool folder);

// Removes the entry at `path` (not a folder); a link is removed, not what it points to.
Status remove_path(const std::string& path);

// What kind of entry a folder holds.
enum class FileKind : unsigned char { File, Folder, Link, Other, Unknown };

inline FileKind kind_of(const struct stat& st) {
  return S_ISREG(st.st_mode)   ? FileKind::File
         : S_ISDIR(st.st_mode) ? FileKind::Folder
         : S_ISLNK(st.st_mode) ? FileKind::Link
                               : FileKind::Other;
}

// Calls `visit(std::string_view name, FileKind kind)` for each entry of the open folder `dir_fd` but "." and "..",
// in the folder's order. The name is NUL-terminated and valid during the call. The kind is the one the listing
// tells, or read from the entry itself (never following a link) where the file system does not tell it, Unknown
// only when that fails too. `dir_fd` stays open; the listing always starts at the folder's beginning and leaves
// its position at the end. A descriptor that cannot be listed at all fails; a listing cut short by a failed read
// ends there. The entries are read straight into a buffer on the stack: no second descriptor, no allocation.
template <class Visit>
Status list_folder(int dir_fd, Visit&& visit) {
  if (::lseek(dir_fd, 0, SEEK_SET) < 0) return errno_error(errno);
  alignas(dirent64) char buffer[32 * 1024];
  for (bool first = true;; first = false) {
    const ssize_t got = ::getdents64(dir_fd, buffer, sizeof buffer);
    if (got < 0 && first) return errno_error(errno);  // not a folder, or not readable
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      FileKind kind = FileKind::Other;
      switch (e->d_type) {
        case DT_REG:
          kind = FileKind::File;
          break;
        case DT_DIR:
          kind = FileKind::Folder;
          break;
        case DT_LNK:
          kind = FileKind::Link;
          break;
        case DT_UNKNOWN: {
          struct stat st {};
          kind = ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(st) : FileKind::Unknown;
          break;
        }
        default:
          break;
      }
      visit(name, kind);
    }
  }
  return {};
}

}  // namespace pelko::platform
