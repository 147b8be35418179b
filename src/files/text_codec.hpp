#pragma once
// File text as the workspace tools read and write it: UTF-8 with or without a byte-order mark, or UTF-16 of
// either byte order with a mark; LF or CRLF line ends. An edit keeps the file's encoding, mark and line-end
// style, and replaces the file atomically.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::files {

struct DecodedText {
  std::string text;      // UTF-8, without any mark; malformed input replaced by U+FFFD
  std::string encoding;  // "UTF-8", "UTF-16LE" or "UTF-16BE"
};

// Chooses the encoding by the mark (none: UTF-8). Never fails.
DecodedText decode_text(std::string_view bytes);

// The bytes to write for `text` in the old file's style: CRLF line ends when more than half of the old file's
// line ends are CRLF, and the old file's mark and encoding. Without old bytes: plain UTF-8 as given.
std::string keep_line_endings(const std::string* old_bytes, std::string_view text);

// `text` with every CRLF turned into LF.
std::string crlf_to_lf(std::string_view text);

// `text` with the first occurrence of `search` (non-empty) replaced.
std::string replace_occurrences(std::string_view text, std::string_view search, std::string_view replacement);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for streamed reads.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string hex();

 private:
  void* ctx_;
};

// Decodes a byte stream piece by piece with the same rules as decode_text; the encoding is fixed by the first
// bytes fed (feed at least 4 bytes first, or everything when the stream is shorter).
class StreamDecoder {
 public:
  // Appends the text decoded from `bytes` to `out`; `last` marks the end of the stream.
  void feed(std::string_view bytes, bool last, std::string& out);
  const std::string& encoding() const { return encoding_; }
  // How many leading bytes were byte-order marks (two marks at most), once the start has been read.
  std::size_t mark_length() const { return mark_length_; }

 private:
  enum class Enc { Unknown, Utf8, Utf16Le, Utf16Be };
  Enc enc_ = Enc::Unknown;
  std::size_t mark_length_ = 0;
  std::string encoding_ = "UTF-8";
  std::string carry_;
  bool mark_checked_ = false;
};

// What keep_line_endings takes from an old file: its marks (kept byte for byte), its encoding (the one the file
// was read in, so a second mark decides as it did when reading) and whether more
// than half of its line ends are CRLF. Gathered piece by piece, so a large old file is never held whole.
class TextStyle {
 public:
  void feed(std::string_view bytes);
  void finish();
  // The bytes to write for `text` in this style.
  std::string encode(std::string_view text) const;

 private:
  StreamDecoder decoder_;
  std::string head_;  // the first bytes, for the marks
  std::string piece_;
  std::uint64_t lf_ = 0, crlf_ = 0;
  bool after_cr_ = false;
  void count(std::string_view text);
};

}  // namespace pelko::files
