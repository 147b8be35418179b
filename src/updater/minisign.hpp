#pragma once
// minisign signatures: Ed25519 over the file (legacy "Ed") or over its BLAKE2b-512 digest ("ED"), made by the key
// whose id the signature names, plus a global signature binding the trusted comment to the signature.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 digest is signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The public key from a minisign public-key file's text, or from the Base64 of that text (as configured).
Result<MinisignKey> parse_minisign_key(std::string_view text_or_base64);

// The signature from a minisign signature file's text, or from the Base64 of that text (as update feeds carry it).
Result<MinisignSignature> parse_minisign_signature(std::string_view text_or_base64);

// Checks the key id, the signature over the data and the global signature over the trusted comment. On success
// the trusted comment can be relied on.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::span<const std::uint8_t> data);

}  // namespace pelko::updater
