#pragma once
// Opening files beneath a folder: the path is resolved by the kernel relative to the folder, links are followed
// only while they stay beneath it, and anything that would lead outside (a "..", an absolute link, a link swapped
// in after a check) fails. This closes the gap between a path check and the use of the path.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens `rel` ("/"-separated, relative; empty for the folder itself) beneath `root` with open(2) flags and mode.
// Returns the descriptor, or the system's error (errno_error; EXDEV when the path would leave the folder; its
// number in errno_of). Every function here refuses a root or path holding a NUL byte with EINVAL: the system would
// read it only up to the NUL.
Result<UniqueFd> open_beneath(const std::string& root, std::string_view rel, int flags, mode_t mode = 0);

// Like open_beneath, but no link is followed anywhere on the way: what is opened is exactly `root`/`rel`, which
// should be a canonical relative path (no "." or ".." pieces). A link on the way fails with ELOOP. Used where a
// path was checked in its resolved form and is then acted on, so that a folder swapped for a link in between can
// neither lead outside nor into a part of the folder the check kept away from.
Result<UniqueFd> open_beneath_exact(const std::string& root, std::string_view rel, int flags, mode_t mode = 0);

// Opens the folder `rel` beneath `root` for use with the *at calls; with `create`, missing folders are made one
// by one, each beneath the root.
Result<UniqueFd> open_dir_beneath(const std::string& root, std::string_view rel, bool create);

// A second descriptor of the same open file (closed on exec).
Result<UniqueFd> duplicate_fd(int fd);

// Writes every byte, retrying after interruptions and short writes; the system's error otherwise.
Status write_all(int fd, std::string_view bytes);

// Writes every byte to a connected socket like write_all; a peer that has gone is the error EPIPE, never a SIGPIPE,
// whatever the process does with that signal.
Status send_all(int fd, std::string_view bytes);

}  // namespace pelko::platform
