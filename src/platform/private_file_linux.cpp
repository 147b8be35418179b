#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/beneath.hpp"
#include "platform/private_file.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform {

Status append_private_line(const std::filesystem::path& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  const bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno).context("open");
  // A line cut short by a crash or a full disk is ended first, in the same write: the new line then stands on its
  // own instead of being glued to the cut one, where no reader could ever parse it.
  std::string bytes;
  struct stat st {};
  char last = '\n';
  if (readable && ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    bytes.reserve(line.size() + 1);
    bytes += '\n';
  }
  bytes.append(line);
  auto written = write_all(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (!written) return std::move(written).error().context("write");
  if (!closed) return errno_error(errno).context("write");
  return {};
}

}  // namespace pelko::platform
