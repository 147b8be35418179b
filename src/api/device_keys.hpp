#pragma once
// This device's identity: an Ed25519 signing key that proves the machine to the gateway and an X25519 key pair
// for the relay's Noise handshake, with their stored JSON form ("StoredKeys") in the secret store.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/encoding.hpp"
#include "support/error.hpp"

namespace pelko::api {

struct DeviceKeys {
  encoding::Bytes kx_private;  // X25519, 32 bytes
  encoding::Bytes kx_public;
  std::array<std::uint8_t, 32> signing_seed{};    // Ed25519 seed
  std::array<std::uint8_t, 32> signing_public{};  // derived from the seed

  DeviceKeys() = default;
  DeviceKeys(const DeviceKeys&) = default;
  DeviceKeys& operator=(const DeviceKeys&) = default;
  ~DeviceKeys();
};

// Fresh keys from the system's random source.
Result<DeviceKeys> generate_device_keys();

// The Ed25519 public key of a 32-byte seed.
Result<std::array<std::uint8_t, 32>> ed25519_public_key(const std::array<std::uint8_t, 32>& seed);

// The 64-byte Ed25519 signature (RFC 8032, no pre-hash, no context) of the message.
Result<std::array<std::uint8_t, 64>> sign(const DeviceKeys& keys, std::string_view message);

// The stored form, compact: {"ed25519":…,"x25519_private":…,"x25519_public":…}, standard Base64 values.
std::string stored_keys_text(const DeviceKeys& keys);

// Reads the stored form (an object, or an array of the three values in that order). Text that is not such a
// record (malformed, trailing text, a missing or repeated member) gives no keys; a value that is not Base64, or a
// key that is not 32 bytes ("bad key"), is an error.
Result<std::optional<DeviceKeys>> read_stored_keys(std::string_view text);

}  // namespace pelko::api
