#pragma once
// The channel's binary frames: a flag byte, then a Noise handshake message (flag 1) or one encrypted chunk of a
// message (flag 3 for every chunk but the last, flag 2 for the last). Chunks carry at most 60000 plaintext bytes.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noise/handshake.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::noise {

inline constexpr std::uint8_t kFlagHandshake = 1;
inline constexpr std::uint8_t kFlagLastChunk = 2;
inline constexpr std::uint8_t kFlagMoreChunks = 3;
inline constexpr std::size_t kChunkLen = 60000;
// The most memory a reassembled message may take, the room the JSON reader needs after the text included: far
// above the largest message a peer sends (a turn with four images of 3 MB of Base64 each, or a tool call writing
// 2 MB of escaped text), far below what would exhaust the app.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;

// A new buffer of the flag followed by the bytes.
std::vector<std::uint8_t> frame(std::uint8_t flag, std::span<const std::uint8_t> bytes);

// One connection's buffer for every Noise operation: room for a flag byte and a 65535-byte Noise message, so a
// chunk is encrypted straight into its frame.
class WorkBuffer {
 public:
  WorkBuffer() : bytes_(1 + kMaxMessageLen) {}
  std::span<std::uint8_t> noise_area() { return std::span(bytes_).subspan(1); }
  // The frame of flag plus the first len bytes of the Noise area.
  std::span<const std::uint8_t> framed(std::uint8_t flag, std::size_t len) {
    bytes_[0] = flag;
    return std::span(bytes_).first(1 + len);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The number of chunks a message of this many bytes is cut into (an empty message is one empty chunk).
inline std::size_t chunk_count(std::size_t size) { return size == 0 ? 1 : (size + kChunkLen - 1) / kChunkLen; }

// Encrypts chunk i of text into the work buffer and returns the whole frame, valid until the buffer's next use.
Result<std::span<const std::uint8_t>> seal_chunk(Transport& transport, std::string_view text, std::size_t index,
                                                 WorkBuffer& work);

// The text of one whole message, followed in memory by json::kPadding more bytes, so that it is read where it lies.
struct MessageText {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::string_view view() const { return {bytes.get(), size}; }
  // The JSON value, or null when the text is not JSON.
  Json parse() const;
};

// The memory of finished messages handed back, from any thread, for the next ones: a stream of large messages
// reuses it instead of faulting in fresh pages for every message. Keeps two buffers of each kind at most, none over
// 4 MB.
class SpareBuffers {
 public:
  void put(std::string text);
  void put(MessageText text);
  // An empty string, with the memory of a spare one when there is one.
  std::string take_string();
  // A spare buffer of at least this capacity, or none (null bytes).
  MessageText take_text(std::size_t capacity);

 private:
  std::mutex m_;
  std::vector<std::string> strings_;
  std::vector<MessageText> texts_;
};

// Collects decrypted chunks until the last one, which completes the message. Its buffer never takes more than the
// cap: a chunk that would carry the message past it is refused before anything is decrypted or allocated for it.
class Reassembler {
 public:
  // `cap`: the most memory one message's buffer may take (its text and the reader's padding after it).
  explicit Reassembler(std::size_t cap = kMaxMessageBytes) : cap_(cap) {}
  // Where a new message's buffer is taken from when a spare one is large enough.
  void use_spares(std::shared_ptr<SpareBuffers> spares) { spares_ = std::move(spares); }
  // flag must be 2 or 3; a decrypt error is returned with the message "decrypt". A message that would grow past
  // the cap is dropped and is an error too: the connection ends as for any protocol fault. The last chunk hands the
  // whole text over; the next message starts in a buffer of its own.
  Result<std::optional<MessageText>> add_text(Transport& transport, std::uint8_t flag,
                                              std::span<const std::uint8_t> body);
  // The same, read as one JSON value (null when not JSON).
  Result<std::optional<Json>> add(Transport& transport, std::uint8_t flag, std::span<const std::uint8_t> body,
                                  WorkBuffer& work);
  // Drops a message in progress and gives its memory back.
  void reset();
  bool empty() const { return size_ == 0; }
  // The memory the message in progress holds now.
  std::size_t capacity() const { return capacity_; }

 private:
  // Makes room for more bytes after the message so far, plus the padding the JSON reader may look at past its end;
  // the caller has made sure that this fits within the cap.
  void reserve(std::size_t more);

  // Chunks are opened straight into this buffer, and the message is parsed where it lies.
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // The room the last message needed, taken at once for the next one (messages of a session are often alike).
  std::size_t last_capacity_ = 0;
  std::size_t cap_;
  std::shared_ptr<SpareBuffers> spares_;
};

}  // namespace pelko::noise
