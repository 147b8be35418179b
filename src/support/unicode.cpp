#include "support/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <utf8.h>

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
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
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

std::string lossy(std::string_view bytes) {
  if (utf8::is_valid(bytes.begin(), bytes.end())) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

}  // namespace pelko::unicode
