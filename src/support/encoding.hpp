#pragma once
// Standard Base64 (with padding, strict decoding) and lower-case hex.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace pelko::encoding {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Refuses anything but the canonical form: whitespace, a wrong length, misplaced "=", a character outside the
// alphabet, or non-zero bits after the last full byte.
Result<Bytes> base64_decode(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// Accepts upper and lower case; an odd length or a non-hex character is an error.
Result<Bytes> hex_decode(std::string_view text);

// One URL path segment: every byte but the unreserved A-Z a-z 0-9 "-" "." "_" "~" as "%XX".
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded bytes: letters, digits and "*-._" kept, a blank as "+", every other byte as
// "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace pelko::encoding
