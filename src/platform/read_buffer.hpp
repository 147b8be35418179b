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
  ReadBuffer() = default;
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // The contents of the open file `fd`, read to its end, when it holds at most `max` bytes; nothing when it holds
  // more or cannot be read (a folder, a device or pipe that would block). The caller opens only what its listing
  // calls a regular file (a pipe opened without blocking reads as empty). The view stays valid until the next read.
  std::optional<std::string_view> read_regular(int fd, std::uint64_t max);

 private:
  // Address space for the largest file wanted, reserved once: a page takes memory only when a read first reaches
  // it, and keeps it, so a thread's searches fault in the pages of their largest file once, and a larger file
  // never copies what was read into a new buffer.
  void populate(std::size_t bytes);

  char* data_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t populated_ = 0;  // the pages made ready before a read reached them, from the start
};

}  // namespace pelko::platform
