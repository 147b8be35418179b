#include "platform/file_stamp.hpp"

#include <sys/stat.h>

#include <ctime>

namespace pelko::platform {

namespace {
std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
}  // namespace

FileStamp file_stamp(const std::string& path) {
  FileStamp stamp;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mode = st.st_mode;
  stamp.modified_ns = ns(st.st_mtim);
  stamp.changed_ns = ns(st.st_ctim);
  return stamp;
}

std::int64_t file_clock_now_ns() {
  timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns(t);
}

}  // namespace pelko::platform
