#pragma once
// The server-signed session descriptor: checked against the server's P-256 key before anything in it is trusted.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noise/primitives.hpp"
#include "support/error.hpp"

namespace pelko::noise {

struct SessionDescriptor {
  std::string sessionId;
  std::string orderId;
  std::string orderNo;
  std::string buyerDeviceId;
  std::string sellerDeviceId;
  std::string buyerKxPub;
  std::string sellerKxPub;
  std::string providerCode;
  std::string installationId;
  std::string endsAt;
  std::optional<std::string> continueFromHandoffId;
};

// Verifies the signature (standard Base64 of the 64-byte r‖s) over the exact descriptor bytes with the server's
// PEM "PUBLIC KEY", then reads the text. Errors: "server descriptor key", the Base64 decoder's error,
// "signature format", "Chữ ký phiên không hợp lệ – từ chối kết nối." or the JSON reader's error.
Result<SessionDescriptor> verify_descriptor(std::string_view descriptor_text, std::string_view signature_b64,
                                            std::string_view server_key_pem);

// Standard Base64 of exactly 32 bytes (an X25519 public key).
Result<Key32> decode_key32(std::string_view text);

// The steps of verify_descriptor before the JSON read, for callers and tests that hold raw bytes: the key check,
// the signature form and the ECDSA P-256/SHA-256 verification.
Status verify_p256_signature(std::string_view server_key_pem, std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature);

}  // namespace pelko::noise
