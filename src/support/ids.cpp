/*
 * Makes random UUIDs. Version 4 uses 16 random bytes. Version 7 puts a millisecond Unix timestamp
 * in the first six bytes, so these ids sort by creation time. Both set the version and variant
 * bits and print in the 8-4-4-4-12 lower-case hex form.
 */
#include "support/ids.hpp"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/encoding.hpp"

namespace pelko::ids {
namespace {

std::string format(const std::array<std::uint8_t, 16>& b) {
  const std::string hex = encoding::hex_encode(std::span<const std::uint8_t>(b.data(), b.size()));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace

void random_bytes(void* out, std::size_t size) {
  // A failed random source ends the process instead of returning ids built from unfilled bytes.
  if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1) {
    std::fputs("pelko: the system random source failed\n", stderr);
    std::abort();
  }
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b.data(), b.size());
  // The high nibble of byte 6 holds the version (4), and the top two bits of byte 8 hold the
  // variant 10.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return format(b);
}

std::string uuid_v7_at(std::uint64_t ms) {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b.data(), b.size());
  // The timestamp is stored big-endian: byte 0 takes bits 40-47 of ms, and byte 5 takes the lowest
  // eight bits.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  b[6] = (b[6] & 0x0f) | 0x70;
  b[8] = (b[8] & 0x3f) | 0x80;
  return format(b);
}

std::string uuid_v7() {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return uuid_v7_at(static_cast<std::uint64_t>(now.count()));
}

}  // namespace pelko::ids
