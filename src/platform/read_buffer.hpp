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
  // The contents of the open file `fd` when it is a regular file of at most `max` bytes, as far as it could be read
  // (a file that shrank meanwhile gives fewer bytes, one that grew only its first bytes); nothing when it is not
  // such a file or reading fails. The view stays valid until the next read.
  std::optional<std::string_view> read_regular(int fd, std::uint64_t max);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

}  // namespace pelko::platform
