#pragma once
// Unicode helpers over UTF-8 text: lossy decoding of arbitrary bytes, lower-casing and white space.
#include <string>
#include <string_view>

namespace pelko::text {

// The bytes as valid UTF-8: each maximal malformed subsequence becomes U+FFFD (the standard decoders' rule).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Every code point mapped to lower case (simple Unicode case mapping); ASCII fast path.
std::string to_lower(std::string_view utf8);

// Unicode White_Space.
bool is_space(char32_t cp);
// The text without Unicode white space at either end.
std::string_view trim(std::string_view utf8);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// The longest prefix of `utf8` that ends on a character boundary and is at most `max_bytes` long.
std::string_view cut_at_boundary(std::string_view utf8, std::size_t max_bytes);
// The first `max_chars` code points of `utf8`.
std::string_view first_chars(std::string_view utf8, std::size_t max_chars);

}  // namespace pelko::text
