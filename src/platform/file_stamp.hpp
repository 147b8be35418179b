#pragma once
// What the file system tells about an entry without opening it, to see whether it changed since it was last
// looked at (the way git itself checks its index against the working tree).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pelko::platform {

struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
  std::int64_t modified_ns = 0;  // content
  std::int64_t changed_ns = 0;   // content or metadata

  bool operator==(const FileStamp&) const = default;
  bool is_folder() const;
};

// The entry itself (with `follow`, what a link there points to); a missing entry gives a stamp with `exists` false.
FileStamp file_stamp(const std::string& path, bool follow = false);

// The whole content of a regular file of at most `max` bytes, opened without blocking (a FIFO put in its place
// answers at once); nothing when it is anything else or cannot be read.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max);

// Nanoseconds since the epoch on the clock the file system stamps entries with.
std::int64_t file_clock_now_ns();

}  // namespace pelko::platform
