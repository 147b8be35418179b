#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/file_io.hpp"
#include "platform/read_buffer.hpp"

namespace pelko::platform {

namespace {
// What the first read of a file asks for: a file that fills it is asked its size before it is read on.
constexpr std::size_t kFirstRead = 64 * 1024;
}  // namespace

void ReadBuffer::populate(std::size_t bytes) {
  // A page first written by the read itself costs a page fault each, which in a virtual machine costs many times
  // what the kernel takes to make the same pages ready in one call. A kernel without that call (before Linux 5.14)
  // is not asked again: the reads fault the pages in.
  if (bytes <= populated_) return;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t end = std::min((bytes + page - 1) / page * page, reserved_);
  populated_ = ::madvise(data_ + populated_, end - populated_, MADV_POPULATE_WRITE) == 0 ? end : reserved_;
}

ReadBuffer::~ReadBuffer() {
  if (data_) ::munmap(data_, reserved_);
}

std::optional<std::string_view> ReadBuffer::read_regular(int fd, std::uint64_t max) {
  // Sized by reading to the end rather than by asking the file's size first: one call fewer for the many small
  // files of a search. Only a file that fills the first read is asked for its size (once), so one over the limit
  // is not read through. One byte more than `max` is room for the read that finds a file too large.
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (max > SIZE_MAX - 2 * page) throw std::bad_alloc();
  const std::size_t need = static_cast<std::size_t>(max) + 1;
  if (reserved_ < need) {
    const std::size_t size = (need + page - 1) / page * page;
    void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    if (data_) ::munmap(data_, reserved_);
    data_ = static_cast<char*>(area);
    reserved_ = size;
    populated_ = 0;
  }
  std::size_t got = 0;
  std::size_t window = std::min(kFirstRead, need);
  populate(window);
  for (;;) {
    if (got == window) {  // only before the file was sized: `need` bytes read is more than `max`
      auto st = stat_fd(fd);
      if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > max) return std::nullopt;
      window = need;
      populate(static_cast<std::size_t>(st->st_size) + 1);
    }
    auto n = read_some(fd, data_ + got, window - got);
    if (!n) return std::nullopt;  // not a file that can be read (a folder, a device that would block)
    if (*n == 0) break;
    got += *n;
    if (got > max) return std::nullopt;
  }
  return std::string_view(data_, got);
}

}  // namespace pelko::platform
