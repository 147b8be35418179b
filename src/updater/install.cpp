#include "updater/install.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/errno_error.hpp"

namespace pelko::updater {
namespace {

Status sync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno_error(errno).context("open " + path.string());
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return errno_error(errno).context("flush " + path.string());
  return {};
}

}  // namespace

std::filesystem::path installed_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

Status check_writable(const std::filesystem::path& target) {
  if (target.empty()) return Error("cannot tell where the app is installed");
  // The Debian package puts the app under /usr; only the package manager may replace it there.
  const std::string path = target.string();
  if (path.starts_with("/usr/") && !path.starts_with("/usr/local/"))
    return Error("Pelko tại " + path +
                 " được cài từ gói của hệ thống; hãy cập nhật bằng trình quản lý gói (apt), ví dụ: sudo apt install "
                 "./pelko-desktop_<phiên bản>_<kiến trúc>.deb");
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return errno_error(errno).context("inspect " + target.string());
  if (st.st_uid != ::geteuid() || ::access(target.parent_path().c_str(), W_OK) != 0)
    return Error("the app at " + target.string() +
                 " is installed read-only (by the system's package manager?); update it the way it was installed");
  return {};
}

Status replace_executable(const std::filesystem::path& package, const std::filesystem::path& target) {
  if (::chmod(package.c_str(), 0755) != 0) return errno_error(errno).context("make the package executable");
  if (auto s = sync_path(package, O_RDONLY); !s) return s;
  if (::rename(package.c_str(), target.c_str()) != 0) return errno_error(errno).context("replace " + target.string());
  return sync_path(target.parent_path(), O_RDONLY | O_DIRECTORY);
}

Error restart_into(const std::filesystem::path& executable) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  const std::string path = executable.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  return errno_error(errno).context("start " + path);
}

}  // namespace pelko::updater
