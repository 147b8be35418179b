/*
 * Wraps a close-on-exec copy of a pipe or socket descriptor in an asio stream on the given
 * executor; other kinds give nothing, since a reactor cannot wait on them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/input_stream.hpp"

namespace pelko::platform {

std::optional<boost::asio::posix::stream_descriptor> pollable_stream(const boost::asio::any_io_executor& ex, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return std::nullopt;
  // The stream owns and closes the copy, while `fd` itself stays open.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  boost::asio::posix::stream_descriptor stream(ex);
  boost::system::error_code ec;
  stream.assign(copy, ec);
  if (ec) {
    ::close(copy);
    return std::nullopt;
  }
  return stream;
}

}  // namespace pelko::platform
