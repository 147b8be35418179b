#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/beneath.hpp"
#include "platform/private_file.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform {

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno);
  ::fchmod(fd, 0600);
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return errno_error(errno);
  return {};
}

Status append_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno).context("open");
  auto written = write_all(fd, bytes);
  ::close(fd);
  if (!written) return std::move(written).error().context("write");
  return {};
}

}  // namespace pelko::platform
