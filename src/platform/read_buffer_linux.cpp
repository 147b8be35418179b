#include <algorithm>
#include <cstring>

#include "platform/file_io.hpp"
#include "platform/read_buffer.hpp"

namespace pelko::platform {

namespace {
constexpr std::size_t kFirstCapacity = 64 * 1024;
}  // namespace

std::optional<std::string_view> ReadBuffer::read_regular(int fd, std::uint64_t max) {
  // Sized by reading to the end rather than by asking the file's size first: one call fewer for the many small
  // files of a search. Only a file that fills the buffer is asked for its size (once), so one over the limit is
  // not read through. The buffer only grows, so a search faults in its pages once per thread rather than once per
  // larger file.
  std::size_t got = 0;
  bool sized = false;
  for (;;) {
    if (got == capacity_) {
      std::size_t want = std::max(capacity_ * 2, kFirstCapacity);
      if (got > 0 && !sized) {
        auto st = stat_fd(fd);
        if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > max) return std::nullopt;
        sized = true;
        want = std::max(want, static_cast<std::size_t>(st->st_size) + 1);  // + 1: its end is read in the same call
      }
      auto bigger = std::make_unique_for_overwrite<char[]>(want);
      if (got > 0) std::memcpy(bigger.get(), data_.get(), got);
      data_ = std::move(bigger);
      capacity_ = want;
    }
    auto n = read_some(fd, data_.get() + got, capacity_ - got);
    if (!n) return std::nullopt;  // not a file that can be read (a folder, a device that would block)
    if (*n == 0) break;
    got += *n;
    if (got > max) return std::nullopt;
  }
  return std::string_view(data_.get(), got);
}

}  // namespace pelko::platform
