/*
 * Creates or checks a folder for this user alone, acting on an opened descriptor after the first
 * open so the path cannot be swapped between checks, and picks the app's runtime folder under
 * $XDG_RUNTIME_DIR or a per-user folder in /tmp. Every check refuses rather than repairs unless
 * the caller asks for tightening.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/beneath.hpp"
#include "platform/data_dir.hpp"
#include "platform/private_dir.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform {

Status ensure_private_dir(const std::filesystem::path& dir, OpenToOthers open_to_others) {
  // An existing entry is accepted here and checked through the descriptor below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_error(errno).context("create " + dir.string());
  // O_NOFOLLOW fails with ELOOP on a link and O_DIRECTORY with ENOTDIR on anything but a folder;
  // both are sorted out below.
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOTDIR || errno == ELOOP) {
      // Only the wording depends on this look at the path.
      struct stat st {};
      const bool link = ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      return Error(link ? "a link, not a folder" : "not a folder").context(dir.string());
    }
    return errno_error(errno).context("open " + dir.string());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_error(errno).context("inspect " + dir.string());
  if (!S_ISDIR(st.st_mode)) return Error("not a folder").context(dir.string());
  // Compared with the effective user id, the one that owns what this process creates.
  if (st.st_uid != ::geteuid()) return Error("owned by another user").context(dir.string());
  // Any group or other bit counts: 0755 & 077 is 055, so a 0755 folder is open to others while
  // 0700 passes.
  if ((st.st_mode & 077) == 0) return {};
  if (open_to_others == OpenToOthers::refuse) return Error("folder open to other users").context(dir.string());
  if (::fchmod(fd.get(), 0700) != 0) return errno_error(errno).context("restrict " + dir.string());
  return {};
}

Result<std::filesystem::path> private_runtime_dir(std::string_view name) {
  std::filesystem::path base;
  if (auto runtime = user_runtime_base()) {
    base = *runtime;
  } else {
    // For effective user id 1000 this is "/tmp/pelko-1000".
    base = "/tmp/pelko-" + std::to_string(::geteuid());
    if (auto made = ensure_private_dir(base, OpenToOthers::refuse); !made) return std::move(made).error();
  }
  std::filesystem::path dir = base / std::string(name);
  // The runtime base from the environment is used as given; only the named folder below it is
  // checked.
  if (auto made = ensure_private_dir(dir, OpenToOthers::refuse); !made) return std::move(made).error();
  return dir;
}

}  // namespace pelko::platform
