#pragma once
// Text helpers: Unicode lower-casing (locale independent), Unicode white space, and cutting
// after a number of characters. Texts are UTF-8; invalid input is handled as stated per function.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelko::unicode {

// Full Unicode lower-casing under the root locale, so the result never depends on the user's language.
std::string lower(std::string_view utf8);

// The Unicode White_Space property.
bool is_space(char32_t c);

// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view utf8);

// The first n characters (Unicode scalar values) of a valid UTF-8 text.
std::string_view first_chars(std::string_view utf8, std::size_t n);

// Bytes read as UTF-8, every malformed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace pelko::unicode
