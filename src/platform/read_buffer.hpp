#pragma once
// Reading whole small files one after another into one buffer, so a search over many files allocates nothing per
// file (and never zero-fills what the read overwrites anyway).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelko::platform {

class ReadBuffer {
 public:
  ReadBuffer();
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // The contents of the open file `fd`, read to its end, when it holds at most `max` bytes; nothing when it holds
  // more or cannot be read (a folder, a device or pipe that would block). The caller opens only what its listing
  // calls a regular file (a pipe opened without blocking reads as empty). The view stays valid until the next read
  // or `release`.
  std::optional<std::string_view> read_regular(int fd, std::uint64_t max);

  // Done with the last file read: when it was larger than a first read, its pages go back for the other readers
  // of the process (the view is no longer valid).
  void release();

  // Address space reserved once, whose pages take memory only as they are made ready, and keep it.
  struct Area {
    char* data = nullptr;
    std::size_t reserved = 0;
    std::size_t populated = 0;  // bytes made ready, from the start
  };

 private:
  Area first_;  // a file's first read, and the whole of a small file
  Area large_;  // a larger file, taken from the areas the readers of the process share, while it is in use
};

}  // namespace pelko::platform
