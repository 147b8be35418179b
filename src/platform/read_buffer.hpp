#pragma once
// Reading whole small files one after another into one buffer, so a search over many files allocates nothing per
// file (and never zero-fills what the read overwrites anyway).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace pelko::platform {

class ReadBuffer {
 public:
  // The contents of the open file `fd`, read to its end, when it holds at most `max` bytes; nothing when it holds
  // more or cannot be read (a folder, a device or pipe that would block). The caller opens only what its listing
  // calls a regular file (a pipe opened without blocking reads as empty). The view stays valid until the next read.
  std::optional<std::string_view> read_regular(int fd, std::uint64_t max);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

}  // namespace pelko::platform
