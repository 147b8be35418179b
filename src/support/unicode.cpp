#include "support/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <utf8.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace pelko::unicode {

std::string lower(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(utf8);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes the character at it; an invalid byte counts as a one-byte character that is not white space.
char32_t peek(const char*& it, const char* end) {
  const char* start = it;
  try {
    return utf8::next(it, end);
  } catch (const utf8::exception&) {
    it = start + 1;
    return 0xFFFD;
  }
}

}  // namespace

std::string_view trim(std::string_view s) {
  const char* b = s.data();
  const char* e = s.data() + s.size();
  while (b < e) {
    const char* next = b;
    if (!is_space(peek(next, e))) break;
    b = next;
  }
  while (e > b) {
    // Step back to the start of the last character.
    const char* p = e - 1;
    while (p > b && (static_cast<unsigned char>(*p) & 0xC0) == 0x80 && e - p < 4) --p;
    const char* q = p;
    const char32_t c = peek(q, e);
    if (q != e || !is_space(c)) break;
    e = p;
  }
  return {b, static_cast<std::size_t>(e - b)};
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  const char* it = s.data();
  const char* end = s.data() + s.size();
  for (std::size_t i = 0; i < n && it < end; ++i) peek(it, end);
  return {s.data(), static_cast<std::size_t>(it - s.data())};
}

namespace {

// Length of the well-formed sequence at i, or 0 with `skip` set to the maximal ill-formed subpart to replace.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& skip) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    skip = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    const bool ok = i + k < s.size() && (k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF));
    if (!ok) {
      skip = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

// Each maximal ill-formed subpart becomes one U+FFFD, as the standard decoders do (so an overlong E0 80 80 is
// three replacements and a truncated E2 82 is one).
std::string lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t skip = 0;
    const std::size_t len = sequence_at(bytes, i, skip);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += skip;
    }
  }
  return out;
}

// Runs of ASCII are skipped eight bytes at a time: file contents are mostly ASCII, and this check runs over every
// file that the search and read tools open.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t len = sequence_at(bytes, i, skip);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace pelko::unicode
