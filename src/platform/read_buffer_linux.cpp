#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/read_buffer.hpp"

namespace pelko::platform {

// Every new page a process touches costs it a page fault, and in a virtual machine a fault costs tens of
// microseconds, more than reading a small file: a search that reads thousands of files keeps to as few pages as
// it can, and reuses them. Each reader has a small area for the first read of a file, which holds most files
// whole; the few larger files are read into areas the readers share, taken only while such a file is in use, so
// that the pages of large files are those of the few read at the same time rather than a large buffer per thread.

namespace {

// What the first read of a file asks for: a file that fills it is asked its size before it is read on.
constexpr std::size_t kFirstRead = 64 * 1024;

using Area = ReadBuffer::Area;

std::size_t page_size() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

Area reserve_area(std::size_t bytes) {
  const std::size_t size = (bytes + page_size() - 1) / page_size() * page_size();
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  return Area{static_cast<char*>(data), size, 0};
}

void unmap_area(Area& area) {
  if (area.data) ::munmap(area.data, area.reserved);
  area = Area{};
}

// Makes the area's first `bytes` ready before a read reaches them: the kernel does it in one call, where a read
// into pages not yet there takes a fault for each. A kernel without that call (before Linux 5.14) is not asked
// again: the reads fault the pages in.
void populate(Area& area, std::size_t bytes) {
  if (bytes <= area.populated) return;
  const std::size_t end = std::min((bytes + page_size() - 1) / page_size() * page_size(), area.reserved);
  const bool done = ::madvise(area.data + area.populated, end - area.populated, MADV_POPULATE_WRITE) == 0;
  area.populated = done ? end : area.reserved;
}

// The areas for larger files not in use, and how many readers there are: at most one area is kept per reader.
class LargeAreas {
 public:
  Area take(std::size_t need) {
    {
      std::lock_guard lock(mu_);
      // The one with the most pages ready that is large enough.
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->reserved >= need && (best == free_.end() || it->populated > best->populated)) best = it;
      }
      if (best != free_.end()) {
        const Area area = *best;
        free_.erase(best);
        return area;
      }
    }
    return reserve_area(need);
  }

  void give(Area area) {
    std::lock_guard lock(mu_);
    free_.push_back(area);
    trim();
  }

  void reader_added() {
    std::lock_guard lock(mu_);
    ++readers_;
  }

  void reader_gone() {
    std::lock_guard lock(mu_);
    --readers_;
    trim();
  }

 private:
  void trim() {
    while (free_.size() > readers_) {
      auto least = std::min_element(free_.begin(), free_.end(),
                                    [](const Area& a, const Area& b) { return a.populated < b.populated; });
      unmap_area(*least);
      free_.erase(least);
    }
  }

  std::mutex mu_;
  std::vector<Area> free_;
  std::size_t readers_ = 0;
};

LargeAreas& large_areas() {
  // Never destroyed: readers on threads that end after the process's exit has begun still give theirs back.
  static auto* areas = new LargeAreas;
  return *areas;
}

}  // namespace

ReadBuffer::ReadBuffer() { large_areas().reader_added(); }

ReadBuffer::~ReadBuffer() {
  release();
  unmap_area(first_);
  large_areas().reader_gone();
}

void ReadBuffer::release() {
  if (large_.data) large_areas().give(std::exchange(large_, Area{}));
}

std::optional<std::string_view> ReadBuffer::read_regular(int fd, std::uint64_t max) {
  release();
  // Sized by reading to the end rather than by asking the file's size first: one call fewer for the many small
  // files of a search. Only a file that fills the first read is asked for its size (once), so one over the limit
  // is not read through. One byte more than `max` is room for the read that finds a file too large.
  if (max > SIZE_MAX - 2 * page_size()) throw std::bad_alloc();
  const std::size_t need = static_cast<std::size_t>(max) + 1;
  if (!first_.data) first_ = reserve_area(kFirstRead);
  std::size_t window = std::min(kFirstRead, need);
  populate(first_, window);
  char* data = first_.data;
  std::size_t got = 0;
  for (;;) {
    if (got == window) {  // only before the file was sized: `need` bytes read is more than `max`
      auto st = stat_fd(fd);
      if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > max) return std::nullopt;
      large_ = large_areas().take(need);
      populate(large_, static_cast<std::size_t>(st->st_size) + 1);
      std::memcpy(large_.data, data, got);
      data = large_.data;
      window = need;
    }
    auto n = read_some(fd, data + got, window - got);
    if (!n) return std::nullopt;  // not a file that can be read (a folder, a device that would block)
    if (*n == 0) break;
    got += *n;
    if (got > max) return std::nullopt;
  }
  return std::string_view(data, got);
}

}  // namespace pelko::platform
