/*
 * Converts file bytes to UTF-8 text and back, keeps a file's marks and line-end style across an
 * edit, and hashes bytes with SHA-256. StreamDecoder settles the encoding once, from the first
 * bytes. It then decodes each piece and keeps in carry_ any bytes that a later piece may complete.
 * TextStyle runs a StreamDecoder over an old file, keeping its first bytes and counting LF and
 * CRLF in the decoded text. encode uses those counts, the mark length and the encoding to turn new
 * UTF-8 text into bytes. keep_line_endings calls feed, then finish, then encode, so the held-back
 * tail is counted too.
 */
#include "files/text_codec.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/beneath.hpp"
#include "platform/file_io.hpp"
#include "support/encoding.hpp"
#include "support/errno_error.hpp"
#include "support/ids.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace fs = std::filesystem;

namespace pelko::files {
namespace {

// Three bytes EF BB BF are a UTF-8 mark. The two-byte checks below are FF FE for little-endian and
// FE FF for big-endian UTF-16.
bool has_utf8_mark(std::string_view b) { return b.size() > 2 && b.substr(0, 3) == "\xEF\xBB\xBF"; }
bool has_le_mark(std::string_view b) { return b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE"; }
bool has_be_mark(std::string_view b) { return b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF"; }

// The UTF-8 bytes of U+FFFD, written in place of anything that cannot be decoded.
void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Encodes one code point in one to four bytes, by its range. For example, U+00E9 gives C3 A9: 0xC0
// | (0xE9 >> 6), then 0x80 | 0x29.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void StreamDecoder::feed(std::string_view bytes, bool last, std::string& out) {
  if (!mark_checked_) {
    carry_.append(bytes);
    // Decoding waits until six bytes are gathered, enough for two three-byte marks, unless the
    // stream ends first. An empty last piece still settles the encoding, as UTF-8.
    if (carry_.size() < 6 && !last) return;
    std::string_view head = carry_;
    std::size_t drop = 0;
    enc_ = Enc::Utf8;
    // A mark, and a second mark right after it, are dropped; the encoding is the last mark's.
    for (int round = 0; round < 2; ++round) {
      std::string_view rest = head.substr(drop);
      if (has_utf8_mark(rest)) {
        enc_ = Enc::Utf8;
        drop += 3;
      } else if (has_le_mark(rest)) {
        enc_ = Enc::Utf16Le;
        drop += 2;
      } else if (has_be_mark(rest)) {
        enc_ = Enc::Utf16Be;
        drop += 2;
      } else {
        break;
      }
    }
    encoding_ = enc_ == Enc::Utf8 ? "UTF-8" : enc_ == Enc::Utf16Le ? "UTF-16LE" : "UTF-16BE";
    mark_length_ = drop;
    mark_checked_ = true;
    // The bytes after the marks go through a second call, which takes the decoding path now that
    // mark_checked_ is set. carry_ is cleared first because that path starts from it.
    std::string pending = carry_.substr(drop);
    carry_.clear();
    feed(pending, last, out);
    return;
  }
  std::string data = carry_;
  data.append(bytes);
  carry_.clear();
  if (enc_ == Enc::Utf8) {
    std::size_t cut = data.size();
    if (!last) {
      // Hold back a sequence that may be completed by the next piece.
      for (std::size_t back = 1; back <= 3 && back <= data.size(); ++back) {
        auto b = static_cast<unsigned char>(data[data.size() - back]);
        if ((b & 0xC0) == 0x80) continue;
        // The lead byte gives the sequence length, and a sequence longer than the bytes seen from
        // it is held back. If data ends E2 82, back 2 finds E2 and need 3 > 2, so both bytes wait
        // in carry_. With E2 82 AC, need 3 is not above 3, so everything is decoded.
        std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (need > back) cut = data.size() - back;
        break;
      }
    }
    // Only the bytes before cut are decoded. The rest, at most three, wait for the next call.
    carry_ = data.substr(cut);
    out += unicode::lossy(std::string_view(data).substr(0, cut));
    return;
  }
  const bool le = enc_ == Enc::Utf16Le;
  std::size_t i = 0;
  // Reads the two bytes at k in the stream's byte order. Callers first check that both bytes
  // exist.
  auto unit_at = [&](std::size_t k) {
    auto a = static_cast<unsigned char>(data[k]), b = static_cast<unsigned char>(data[k + 1]);
    return static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b));
  };
  while (i + 2 <= data.size()) {
    char16_t u = unit_at(i);
    // A high surrogate needs a low one after it. If the piece ends and is not the last, the loop
    // stops so the pair can complete with the next piece.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > data.size()) {
        if (!last) break;
        append_replacement(out);
        i += 2;
        continue;
      }
      char16_t v = unit_at(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // For example, 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        i += 4;
      } else {
        // A high surrogate followed by anything else becomes U+FFFD. Only its own two bytes are
        // consumed, so the next unit is read afresh.
        append_replacement(out);
        i += 2;
      }
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) append_replacement(out);
    else append_utf8(out, u);
    i += 2;
  }
  if (last) {
    if (i < data.size()) append_replacement(out);  // a final odd byte
  } else {
    // A trailing odd byte, or a high surrogate waiting for its pair, carries over to the next
    // call.
    carry_ = data.substr(i);
  }
}

// A single call with last set, so nothing is held back and even empty input gets an encoding.
DecodedText decode_text(std::string_view bytes) {
  StreamDecoder decoder;
  DecodedText out;
  decoder.feed(bytes, true, out.text);
  out.encoding = decoder.encoding();
  return out;
}

// after_cr_ lasts across calls, so a CR ending one piece and an LF starting the next still count
// as one CRLF. Every LF counts in lf_, and a CRLF counts in crlf_ as well.
void TextStyle::count(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      ++lf_;
      if (after_cr_) ++crlf_;
    }
    after_cr_ = c == '\r';
  }
}

void TextStyle::feed(std::string_view bytes) {
  // Only the first six bytes are kept, which holds the two marks mark_length can report.
  if (head_.size() < 6) head_.append(bytes.substr(0, 6 - head_.size()));
  piece_.clear();
  decoder_.feed(bytes, false, piece_);
  count(piece_);
}

void TextStyle::finish() {
  piece_.clear();
  decoder_.feed({}, true, piece_);
  count(piece_);
}

std::string TextStyle::encode(std::string_view new_text) const {
  // Line ends are counted in the decoded text, so that a UTF-16 file's CRLF counts as CRLF.
  std::string text;
  // More than half are CRLF: lf_ 5 and crlf_ 3 give 2 < 3, so CRLF is written. lf_ 4 and crlf_ 2
  // give 2 < 2, which is false, so the text stays as given.
  if (lf_ / 2 < crlf_) {
    text.reserve(new_text.size() + new_text.size() / 16);
    for (std::size_t i = 0; i < new_text.size(); ++i) {
      char c = new_text[i];
      // CRLF pairs are first reduced to LF, then every LF is written as CRLF. So "a\r\nb\n"
      // becomes "a\r\nb\r\n" with no doubled CR, and a lone CR is kept.
      if (c == '\r' && i + 1 < new_text.size() && new_text[i + 1] == '\n') continue;
      if (c == '\n') text += '\r';
      text += c;
    }
  } else {
    text = std::string(new_text);
  }
  // The marks as they were, then the text in the encoding the file was read in.
  const std::string marks = head_.substr(0, decoder_.mark_length());
  const bool le = decoder_.encoding() == "UTF-16LE", be = decoder_.encoding() == "UTF-16BE";
  // UTF-8 needs no transcoding, so only the old marks go in front.
  if (!le && !be) return marks + text;
  std::string out = marks;
  out.reserve(2 + text.size() * 2);
  auto put = [&](char16_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (le) {
      out += lo;
      out += hi;
    } else {
      out += hi;
      out += lo;
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // `text` is valid UTF-8 (it came from JSON or from decoding).
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. A sequence cut short at the end stops the loop and
    // is not written.
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > text.size()) break;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    // Above U+FFFF a surrogate pair is written. 0x1F600 minus 0x10000 is 0xF600, giving 0xD800 +
    // 0x3D and 0xDC00 + 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string keep_line_endings(const std::string* old_bytes, std::string_view new_text) {
  if (!old_bytes) return std::string(new_text);
  TextStyle style;
  // The whole old file goes in as one piece, and finish then flushes the decoder.
  style.feed(*old_bytes);
  style.finish();
  return style.encode(new_text);
}

std::string crlf_to_lf(std::string_view s) {
  // Only a CR directly followed by LF is dropped. Text with no CR is returned as a copy at once.
  if (s.find('\r') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

std::string replace_occurrences(std::string_view text, std::string_view search, std::string_view replacement) {
  // An empty search, or no match, returns the text unchanged.
  auto pos = search.empty() ? std::string_view::npos : text.find(search);
  if (pos == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() - search.size() + replacement.size());
  out.append(text.substr(0, pos)).append(replacement).append(text.substr(pos + search.size()));
  return out;
}

// The digest context is kept as an untyped pointer and cast back in each method. It is created and
// set to SHA-256 here and freed in the destructor. Copying is deleted, so no two objects share it.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
// Finalises the digest and returns its bytes as hex text.
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
  return encoding::hex_encode(std::span<const std::uint8_t>(digest, len));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

}  // namespace pelko::files
