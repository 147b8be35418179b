/*
 * Decodes UTF-8 under Unicode's well-formedness limits and builds validation, lossy repair,
 * lower-casing through the C.UTF-8 locale, white-space trimming and boundary-safe cutting on it.
 * decode_one is the shared step: callers either copy a decoded sequence's own bytes or re-encode
 * its code point with append_utf8.
 */
#include "support/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace pelko::text {
namespace {

// Decodes one code point at `i` of valid-or-not UTF-8. On malformed input returns false and advances `i` past
// the maximal subpart of an ill-formed sequence (at least one byte).
bool decode_one(std::string_view s, std::size_t& i, char32_t& cp) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) {
    cp = b;
    ++i;
    return true;
  }
  std::size_t len;
  // The range of the second byte only: E0 and F0 raise its floor to refuse overlong forms, ED
  // lowers its ceiling to refuse surrogates, F4 to stop above U+10FFFF; later bytes are always
  // 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5..FF cannot start a sequence, so exactly one byte is
    // skipped.
    ++i;
    return false;
  }
  std::size_t k = 1;
  for (; k < len; ++k) {
    if (i + k >= s.size()) break;
    unsigned char c = at(i + k);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Stopping at byte k means bytes 0..k-1 were the maximal ill-formed prefix; for E2 82 at the end
  // of input k is 2, and both bytes make one failure.
  if (k < len) {
    i += k;
    return false;
  }
  i += len;
  return true;
}

locale_t utf8_locale() {
  static locale_t loc = [] {
    // Built once; without a C.UTF-8 locale newlocale gives 0 and to_lower leaves non-ASCII code
    // points unchanged.
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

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

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  char32_t cp;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!decode_one(bytes, i, cp)) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied whole; otherwise each well-formed sequence keeps its own bytes and each
  // decode_one failure becomes one U+FFFD.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    char32_t cp;
    if (decode_one(bytes, i, cp))
      out.append(bytes.substr(start, i - start));
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    std::size_t start = i;
    char32_t cp;
    if (!decode_one(utf8, i, cp)) {
      out.append(utf8.substr(start, i - start));
      continue;
    }
    locale_t loc = utf8_locale();
    char32_t lower = loc ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc)) : cp;
    append_utf8(out, lower);
  }
  return out;
}

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    char32_t cp;
    if (!decode_one(s, i, cp) || !is_space(cp)) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Backs up over continuation bytes to a candidate lead byte; its decode must end exactly at
    // `end`, or the last character is malformed and trimming stops.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    char32_t cp;
    if (!decode_one(s, i, cp) || i != end || !is_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[max_bytes] exists here; a continuation byte there means the cut splits a character, which is
  // dropped whole: "aé" (61 C3 A9) cut at 2 gives "a".
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string_view first_chars(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < max_chars) {
    // A lead byte and the continuation bytes after it count as one character without validation.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

}  // namespace pelko::text
