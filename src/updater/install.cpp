/*
 * Finds the running executable, refuses an install this user cannot replace, writes a new package
 * over it and starts it again. Callers run check_writable before downloading, and restart_into
 * only after replace_executable has succeeded.
 */
#include "updater/install.hpp"

#include "files/whole_file.hpp"
#include "platform/file_io.hpp"
#include "platform/replace_process.hpp"
#include "platform/system.hpp"
#include "support/log.hpp"
#include "support/try.hpp"

namespace pelko::updater {

std::filesystem::path installed_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Any error reading the link gives an empty path, which check_writable rejects first.
  return ec ? std::filesystem::path() : p;
}

Status check_writable(const std::filesystem::path& target) {
  if (target.empty()) return Error("cannot tell where the app is installed");
  // The Debian package puts the app under /usr; only the package manager may replace it there.
  const std::string path = target.string();
  // A plain text prefix test: /usr/bin/x is refused, while /usr/local/bin/x goes on to the
  // ownership checks.
  if (path.starts_with("/usr/") && !path.starts_with("/usr/local/"))
    return Error("Pelko tại " + path +
                 " được cài từ gói của hệ thống; hãy cập nhật bằng trình quản lý gói (apt), ví dụ: sudo apt install "
                 "./pelko-desktop_<phiên bản>_<kiến trúc>.deb");
  PELKO_TRY_CONTEXT(auto st, platform::stat_path(target.native()), "inspect " + target.string());
  // Owning the file is not enough: the replacement is written beside it, so its folder must be
  // writable too.
  if (st.st_uid != platform::user_id() || !platform::may_access(target.parent_path().native(), W_OK))
    return Error("the app at " + target.string() +
                 " is installed read-only (by the system's package manager?); update it the way it was installed");
  return {};
}

Status replace_executable(std::string_view package, const std::filesystem::path& target) {
  PELKO_TRY_STATUS_CONTEXT(files::write_atomic(target, package, 0755), "replace " + target.string());
  return {};
}

Error restart_into(const std::filesystem::path& executable) {
  // On success nothing after replace_process runs, so buffered log lines are written out now.
  log::flush_all();
  const std::string path = executable.string();
  return platform::replace_process(path).context("start " + path);
}

}  // namespace pelko::updater
