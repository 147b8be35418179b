#include <algorithm>

#include "platform/file_io.hpp"
#include "platform/read_buffer.hpp"

namespace pelko::platform {

std::optional<std::string_view> ReadBuffer::read_regular(int fd, std::uint64_t max) {
  auto st = stat_fd(fd);
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > max) return std::nullopt;
  const auto size = static_cast<std::size_t>(st->st_size);
  if (capacity_ < size) {
    capacity_ = std::max<std::size_t>(size, 64 * 1024);
    data_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }
  auto got = read_full(fd, data_.get(), size);
  if (!got) return std::nullopt;
  return std::string_view(data_.get(), *got);
}

}  // namespace pelko::platform
