/*
 * Works out the per-user folders from the XDG variables, falling back on the home folder taken
 * from HOME or the password database. It also makes folders and checks that a file can be created
 * in them. Only absolute paths are taken from the environment; a relative or empty value counts as
 * unset.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/data_dir.hpp"
#include "platform/private_dir.hpp"

namespace pelko::platform {
namespace {

std::optional<std::filesystem::path> home_dir() {
  // HOME wins when it is absolute. Otherwise the password entry for the real user id is read, with
  // a 16 KiB buffer for its strings.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_base() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path temp_base() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  // When the standard library cannot name a temporary folder, /tmp is used.
  return ec ? std::filesystem::path("/tmp") : p;
}

std::optional<std::filesystem::path> user_runtime_base() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  return std::nullopt;
}

bool create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // Parents are made with default permissions and their errors are ignored; ensure_private_dir
  // alone decides the result.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  return ensure_private_dir(dir, OpenToOthers::tighten).ok();
}

std::optional<std::string> writable_dir_problem(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  // An unnamed file: nothing is left behind, whatever happens next.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Only the errors meaning the file system lacks unnamed files lead on to the named probe. Any
  // other error, such as EACCES or EROFS, is returned as the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR) return std::strerror(errno);
  // A file system without unnamed files: a named one, removed at once.
  std::string probe = (dir / ".write-check-XXXXXX").string();
  const int named = ::mkstemp(probe.data());
  if (named < 0) return std::strerror(errno);
  ::close(named);
  ::unlink(probe.c_str());
  return std::nullopt;
}

}  // namespace pelko::platform
