/*
 * Reads an entry's stat data into a FileStamp, reads small regular files whole, and gives the
 * current time on the clock those stamps use. Times become signed nanoseconds since the epoch, so
 * two stamps compare field by field with ==.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/file_stamp.hpp"

namespace pelko::platform {

namespace {
// Example: 2 s and 5 ns become 2000000005.
std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
}  // namespace

bool FileStamp::is_folder() const { return exists && S_ISDIR(mode); }

FileStamp file_stamp(const std::string& path, bool follow) {
  FileStamp stamp;
  struct stat st {};
  // lstat describes a link itself, stat its target; any failure, not only a missing entry, leaves
  // `exists` false.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mode = st.st_mode;
  stamp.modified_ns = ns(st.st_mtim);
  stamp.changed_ns = ns(st.st_ctim);
  return stamp;
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY keeps a terminal
  // from becoming this process's controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max) {
    text.emplace();
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The size is checked again while reading, since the file may grow after fstat; going past
      // `max` drops everything read. With max 10 and a file grown to 12 bytes the result is
      // nullopt.
      if (n < 0 || text->size() + static_cast<std::size_t>(n) > max) {
        text.reset();
        break;
      }
      if (n == 0) break;
      text->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

std::int64_t file_clock_now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns(t);
}

}  // namespace pelko::platform
