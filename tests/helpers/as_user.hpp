#pragma once
// Permission faults as an ordinary user meets them. Run as root, the tests would never see one (root writes a
// read-only file and lists any folder), so while an AsUser lives the calling thread reaches files as the user
// "nobody": its file-system identity (setfsuid) is that user's, which also drops root's power over permissions for
// this thread alone. Run as an ordinary user, nothing changes: the checks are that user's own. hand_over gives a
// file tree to that user, so that "own file" cases are the user's own files in both runs.
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace pelko::testing {

inline constexpr uid_t kNobody = 65534;

class AsUser {
 public:
  AsUser() {
    if (::geteuid() != 0) return;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    switched_ = true;
  }
  ~AsUser() {
    if (!switched_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;

 private:
  bool switched_ = false;
};

// Gives `path` and everything below it (links not followed) to the user AsUser acts as; nothing when not root.
inline void hand_over(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  if (::lchown(path.c_str(), kNobody, kNobody) != 0) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return;
}

}  // namespace pelko::testing
