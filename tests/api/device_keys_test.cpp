/*
 * Checks device key generation end to end. Fresh keys have 32-byte X25519 halves, and their
 * Ed25519 signature is verified independently through OpenSSL. The keys also survive a trip
 * through their stored text form. A second test sorts stored texts into three outcomes: readable
 * keys, nothing usable, or an error.
 */
#include "api/device_keys.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace pelko::api {
namespace {

// Base64 of n bytes all equal to fill: b64(32) makes a key of the right length, while b64(31) and
// b64(16) make short ones.
std::string b64(std::size_t n, std::uint8_t fill = 7) { return encoding::base64_encode(encoding::Bytes(n, fill)); }

TEST(DeviceKeys, FreshKeysSignVerifiablyAndRoundTrip) {
  auto keys = generate_device_keys();
  ASSERT_TRUE(keys.ok()) << keys.error().full();
  EXPECT_EQ(keys->kx_private.size(), 32u);
  EXPECT_EQ(keys->kx_public.size(), 32u);

  // Adjacent string literals join into "noncedev-1", the same message verified below.
  auto sig = sign(*keys,
                  "nonce"
                  "dev-1");
  ASSERT_TRUE(sig.ok());
  // Verification uses OpenSSL's own Ed25519 from the raw public key, so the check does not depend
  // on the signing code.
  EVP_PKEY* pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, keys->signing_public.data(), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pub), 1);
  const std::string msg = "noncedev-1";
  EXPECT_EQ(
      EVP_DigestVerify(md, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(msg.data()), msg.size()),
      1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pub);

  // The stored text is a JSON object that starts with the "ed25519" member and holds the X25519
  // private key too.
  const std::string text = stored_keys_text(*keys);
  EXPECT_EQ(text.rfind(R"({"ed25519":")", 0), 0u);
  EXPECT_NE(text.find(R"(","x25519_private":")"), std::string::npos);
  auto back = read_stored_keys(text);
  ASSERT_TRUE(back.ok() && *back);
  EXPECT_EQ((*back)->signing_public, keys->signing_public);
  EXPECT_EQ((*back)->kx_public, keys->kx_public);
}

// Unreadable or misshaped text (not JSON, trailing text, a missing or repeated member, two values)
// reads as ok with no keys. Wrong key lengths give the error "bad key". Invalid Base64 gives an
// error whose text is not compared.
TEST(DeviceKeys, StoredFormReading) {
  const std::string seed = b64(32), kx = b64(32);
  struct Case {
    const char* name;
    std::string text;
    const char* outcome;  // "keys", "none" or the error text
  } cases[] = {
      {"object", R"({"ed25519":")" + seed + R"(","x25519_private":")" + kx + R"(","x25519_public":")" + kx + "\"}",
       "keys"},
      {"array", "[\"" + seed + "\",\"" + kx + "\",\"" + kx + "\"]", "keys"},
      {"unknown member",
       R"({"v":2,"ed25519":")" + seed + R"(","x25519_private":")" + kx + R"(","x25519_public":")" + kx + "\"}", "keys"},
      {"not JSON", "garbage", "none"},
      {"empty", "", "none"},
      {"trailing text", "[\"" + seed + "\",\"" + kx + "\",\"" + kx + "\"] x", "none"},
      {"missing member", R"({"ed25519":")" + seed + R"(","x25519_public":")" + kx + "\"}", "none"},
      {"repeated member",
       R"({"ed25519":")" + seed + R"(","ed25519":")" + seed + R"(","x25519_private":")" + kx +
           R"(","x25519_public":")" + kx + "\"}",
       "none"},
      {"two values", "[\"" + seed + "\",\"" + kx + "\"]", "none"},
      {"31-byte seed",
       R"({"ed25519":")" + b64(31) + R"(","x25519_private":")" + kx + R"(","x25519_public":")" + kx + "\"}", "bad key"},
      {"short X25519 key",
       R"({"ed25519":")" + seed + R"(","x25519_private":")" + b64(16) + R"(","x25519_public":")" + kx + "\"}",
       "bad key"},
      {"not Base64", R"({"ed25519":"!!!!","x25519_private":")" + kx + R"(","x25519_public":")" + kx + "\"}", "error"},
  };
  for (const auto& c : cases) {
    auto r = read_stored_keys(c.text);
    // For "error" cases only the failure is compared, not its text; successful reads give "keys"
    // or "none".
    const std::string outcome =
        !r.ok() ? (std::string(c.outcome) == "error" ? "error" : r.error().text()) : (*r ? "keys" : "none");
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace pelko::api
