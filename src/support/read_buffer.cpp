/*
 * Reads a whole regular file into a buffer the object keeps between calls and returns a view into
 * it, so each view holds only until the next read; a file that shrinks mid-read gives the bytes
 * actually read.
 */
#include "support/read_buffer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pelko {

std::optional<std::string_view> ReadBuffer::read_regular(int fd, std::uint64_t max) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max)
    return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  // Grows only when too small, to at least 64 KiB, so later small files reuse one allocation.
  if (capacity_ < size) {
    capacity_ = std::max<std::size_t>(size, 64 * 1024);
    data_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }
  std::size_t got = 0;
  while (got < size) {
    const auto n = ::read(fd, data_.get() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(data_.get(), got);
}

}  // namespace pelko
