/*
 * Converts bytes to and from standard Base64 and hex, and escapes text for URL path segments and
 * form bodies. The encoders cannot fail. The decoders return a Result and stop at the first bad
 * group or pair. A reverse table built at compile time maps every byte to its Base64 value.
 */
#include "support/encoding.hpp"

#include <array>

namespace pelko::encoding {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every entry starts at -1, so the decoder rejects any byte outside the alphabet with a single
// lookup.
constexpr std::array<int, 256> make_reverse() {
  std::array<int, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = i;
  return r;
}
constexpr auto kReverse = make_reverse();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  // Each started group of three bytes becomes four characters, so 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form a 24-bit number, which is cut into four 6-bit alphabet indices, highest
    // first.
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left over here. They are zero-filled to a group and end in "==" or "=".
  // For example, the single byte 0x4D gives "TQ==".
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    const std::uint32_t n = in[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return Error("invalid base64 length");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // "=" may appear only in the third or fourth place of the final group.
        if (!last || j < 2) return Error("invalid base64 padding");
        v[j] = 0;
        ++pad;
        continue;
      }
      // A data character after "=" is refused, so "AB=C" fails.
      if (pad > 0) return Error("invalid base64 padding");
      v[j] = kReverse[static_cast<unsigned char>(c)];
      if (v[j] < 0) return Error("invalid base64 character");
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    // The dropped bits must be zero for the canonical form. "TR==" would also give 0x4D, but it
    // leaves a 1 in those bits and is refused.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) return Error("invalid base64 trailing bits");
  }
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) { return hex_encode(as_bytes(bytes)); }

Result<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return Error("odd hex length");
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return Error("invalid hex character");
    // "Af" gives (10 << 4) | 15 = 0xaf.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace pelko::encoding

namespace pelko::encoding {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Only the unreserved characters pass. A "/" becomes "%2F", so a value stays inside one path
    // segment.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // In the worst case every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // Unlike percent_encode, this keeps "*" and escapes "~". A blank becomes "+", so "a b" yields
    // "a+b".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace pelko::encoding
