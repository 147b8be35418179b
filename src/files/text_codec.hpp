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

// Replaces the file's contents through a new file in the same folder, flushed to disk, then renamed over the
// target. The new file has no name until it is whole where the file system allows (O_TMPFILE), else the name
// ".<name>.<pid>-<8 hex>.pelko-tmp"; it is locked while open, so a sweep (below) knows a live writer's file. The
// folder and its missing ancestors are created. An existing target is replaced only when this user may write it
// (a read-only file fails with the system's EACCES, as a write into it would); its permission bits are kept. On
// failure the target is untouched and the temporary file is removed. The error is the system's text. This is the one
// way the app writes a whole file.
//
// `mode`, when given, is the new file's permission bits instead, set before any byte is written: `private_mode` for a
// file only this user may read (a session's configuration holding its token), whatever the old file's bits were.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                    std::optional<std::uint32_t> mode = std::nullopt);
inline constexpr std::uint32_t private_mode = 0600;
// write_atomic with `private_mode`, in a folder that must already exist (none is created for it).
Status write_private(const std::filesystem::path& target, std::string_view bytes);
// The same, with every folder opened beneath `root`: nothing outside the root is created or written, even when
// a link is swapped into the path meanwhile. `target` must lie below `root`.
Status write_atomic_in(const std::filesystem::path& root, const std::filesystem::path& target, std::string_view bytes);
// The same inside a folder the caller has opened (`dirfd`), for callers that opened it themselves.
Status write_atomic_at(int dirfd, const std::string& name, std::string_view bytes);

// Whether `name` is of the naming of a save's temporary file (".….pelko-tmp").
bool is_temp_name(std::string_view name);
// Removes the temporary file `name` of an interrupted save from the open folder `dirfd` when its writer is gone:
// the process named in it no longer runs (a name without one: it is over ten minutes old) and nobody holds its
// lock. True when it was removed.
bool sweep_stale_temp(int dirfd, const std::string& name);
// The same for every such file of the folder; every save sweeps its folder.
void sweep_stale_temps(int dirfd);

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
