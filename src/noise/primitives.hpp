#pragma once
// The three primitives of the channel's Noise suite, on OpenSSL: X25519, BLAKE2s (with the framework's HMAC and
// HKDF) and ChaCha20-Poly1305 with the framework's nonce layout.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "support/error.hpp"
#include "support/openssl.hpp"

namespace pelko::noise {

using Key32 = std::array<std::uint8_t, 32>;
using Bytes32 = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kTagLen = 16;

// Overwrites key material before it is freed.
void wipe(std::span<std::uint8_t> bytes);

// A fresh X25519 private key from the system's random source.
Key32 x25519_generate();
Result<Key32> x25519_public(const Key32& private_key);
// Fails on a low-order peer key (an all-zero shared secret).
Result<Bytes32> x25519_dh(const Key32& private_key, const Key32& peer_public);

// BLAKE2s-256 over the concatenation of the parts.
Bytes32 blake2s(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {});
Bytes32 hmac_blake2s(std::span<const std::uint8_t> key, std::span<const std::uint8_t> a,
                     std::span<const std::uint8_t> b = {});
// The framework's HKDF: two or three 32-byte outputs from a chaining key and input key material.
void hkdf(const Bytes32& chaining_key, std::span<const std::uint8_t> ikm, Bytes32& out1, Bytes32& out2,
          Bytes32* out3 = nullptr);

// ChaCha20-Poly1305 with one key; the 96-bit nonce is 32 zero bits followed by the 64-bit counter, little-endian.
class Aead {
 public:
  explicit Aead(const Key32& key);
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;
  Aead(Aead&&) noexcept = default;
  Aead& operator=(Aead&&) noexcept = default;

  // Writes plaintext.size() + 16 bytes to out (which may alias the plaintext's start).
  Status seal(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
              std::uint8_t* out);
  // Writes ciphertext.size() - 16 bytes to out; a wrong tag is an error and leaves nothing usable in out.
  Status open(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
              std::uint8_t* out);

 private:
  ossl::CipherCtx seal_;
  ossl::CipherCtx open_;
};

}  // namespace pelko::noise
