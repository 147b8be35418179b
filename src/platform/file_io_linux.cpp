#include <algorithm>

#include "platform/file_io.hpp"
#include "support/try.hpp"

namespace pelko::platform {

Result<std::size_t> read_full(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    PELKO_TRY(const std::size_t n, read_some(fd, buf + got, size - got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<std::string> read_up_to(int fd, std::size_t max) {
  constexpr std::size_t kPiece = 64 << 10;
  std::string bytes;
  while (bytes.size() < max) {
    const std::size_t at = bytes.size();
    bytes.resize(at + std::min(kPiece, max - at));
    PELKO_TRY(const std::size_t n, read_some(fd, bytes.data() + at, bytes.size() - at));
    bytes.resize(at + n);
    if (n == 0) break;
  }
  return bytes;
}

}  // namespace pelko::platform
