/*
 * Implements the channel's cryptography on OpenSSL's EVP interface. BLAKE2s and ChaCha20-Poly1305
 * are fetched once and cached in function statics. HMAC is built by hand around the BLAKE2s
 * digest, and hkdf chains three HMAC calls. Aead keys two cipher contexts once and resets only the
 * nonce on each call. Intermediate secrets are wiped before return. Failures of the built-in
 * digest or cipher abort the process, while key-construction and agreement failures are returned
 * as errors.
 */
#include "noise/primitives.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "support/openssl.hpp"

namespace pelko::noise {
namespace {

// HMAC pads the key to the digest's 64-byte block, not to its 32-byte output.
constexpr std::size_t kBlockLen = 64;  // BLAKE2s block size, the HMAC padding length

// The algorithm is fetched on the first call and reused afterwards. Initialization of a
// function-local static is thread-safe in C++.
const EVP_MD* blake2s_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  return md;
}

const EVP_CIPHER* chachapoly() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return c;
}

// Bytes 0-3 are zero and bytes 4-11 hold the counter, least significant byte first. For example, n
// = 0x0102 gives iv[4] = 0x02, iv[5] = 0x01 and all other bytes zero.
void put_nonce(std::uint64_t n, std::uint8_t iv[12]) {
  std::memset(iv, 0, 4);
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

}  // namespace

void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

Key32 x25519_generate() {
  Key32 k{};
  // The process aborts rather than returning a key that is not random.
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) std::abort();  // no entropy: nothing safe to do
  return k;
}

Result<Key32> x25519_public(const Key32& private_key) {
  ossl::Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  if (!key) return Error(ossl::error_text("x25519 private key"));
  Key32 pub{};
  std::size_t len = pub.size();
  // The length check guarantees that all 32 bytes were written.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
    return Error(ossl::error_text("x25519 public key"));
  return pub;
}

Result<Bytes32> x25519_dh(const Key32& private_key, const Key32& peer_public) {
  ossl::Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  ossl::Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!own || !peer) return Error(ossl::error_text("x25519 key"));
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  Bytes32 out{};
  std::size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size())
    return Error(ossl::error_text("x25519 key agreement"));
  return out;
}

Bytes32 blake2s(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  Bytes32 out{};
  unsigned int len = 0;
  // Both parts feed one digest stream, so blake2s(a, b) equals the BLAKE2s of a followed by b.
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), blake2s_md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1)
    std::abort();  // the digest is built into OpenSSL; failing here is a broken installation
  return out;
}

Bytes32 hmac_blake2s(std::span<const std::uint8_t> key, std::span<const std::uint8_t> a,
                     std::span<const std::uint8_t> b) {
  std::array<std::uint8_t, kBlockLen> pad{};
  // A key longer than 64 bytes is first hashed to 32 bytes. Shorter keys are copied in and keep
  // the zero fill of the value-initialized pad; a 32-byte chaining key, for example, leaves bytes
  // 32-63 zero.
  if (key.size() > kBlockLen) {
    const Bytes32 hashed = blake2s(key);
    std::memcpy(pad.data(), hashed.data(), hashed.size());
  } else {
    std::memcpy(pad.data(), key.data(), key.size());
  }
  std::array<std::uint8_t, kBlockLen> ipad{}, opad{};
  for (std::size_t i = 0; i < kBlockLen; ++i) {
    // These are the standard HMAC inner and outer pad constants.
    ipad[i] = pad[i] ^ 0x36;
    opad[i] = pad[i] ^ 0x5c;
  }
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  Bytes32 inner{};
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), blake2s_md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), ipad.data(), ipad.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), inner.data(), &len) != 1)
    std::abort();
  // The result is H(opad || H(ipad || a || b)).
  Bytes32 out = blake2s(opad, inner);
  // The padded key and the inner digest are derived from the key, so they are wiped before the
  // stack frame is released.
  wipe(pad);
  wipe(ipad);
  wipe(opad);
  wipe(inner);
  return out;
}

void hkdf(const Bytes32& chaining_key, std::span<const std::uint8_t> ikm, Bytes32& out1, Bytes32& out2, Bytes32* out3) {
  // temp is HMAC(chaining_key, ikm). Then out1 = HMAC(temp, 0x01), out2 = HMAC(temp, out1 || 0x02)
  // and out3 = HMAC(temp, out2 || 0x03).
  Bytes32 temp = hmac_blake2s(chaining_key, ikm);
  const std::uint8_t one = 1, two = 2, three = 3;
  out1 = hmac_blake2s(temp, std::span(&one, 1));
  out2 = hmac_blake2s(temp, out1, std::span(&two, 1));
  // out2 must be assigned before this line because it is the input to out3.
  if (out3) *out3 = hmac_blake2s(temp, out2, std::span(&three, 1));
  wipe(temp);
}

// Separate contexts let seal and open each keep their key schedule, so a call only sets a new IV.
Aead::Aead(const Key32& key) : seal_(EVP_CIPHER_CTX_new()), open_(EVP_CIPHER_CTX_new()) {
  if (!seal_ || !open_ || EVP_EncryptInit_ex2(seal_.get(), chachapoly(), key.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(open_.get(), chachapoly(), key.data(), nullptr, nullptr) != 1)
    std::abort();
}

Status Aead::seal(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                  std::uint8_t* out) {
  std::uint8_t iv[12];
  put_nonce(nonce, iv);
  EVP_CIPHER_CTX* c = seal_.get();
  int len = 0;
  // Passing a null cipher and key keeps the constructor's key and installs only this call's IV.
  if (EVP_EncryptInit_ex2(c, nullptr, nullptr, iv, nullptr) != 1) return Error(ossl::error_text("encrypt"));
  // Additional data goes in with a null output buffer, so it is authenticated but produces no
  // ciphertext.
  if (!ad.empty() && EVP_EncryptUpdate(c, nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1)
    return Error(ossl::error_text("encrypt"));
  if (!plaintext.empty() && EVP_EncryptUpdate(c, out, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return Error(ossl::error_text("encrypt"));
  // The tag is placed directly after the ciphertext at out + plaintext.size().
  if (EVP_EncryptFinal_ex(c, out + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagLen, out + plaintext.size()) != 1)
    return Error(ossl::error_text("encrypt"));
  return {};
}

Status Aead::open(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                  std::uint8_t* out) {
  // Exactly 16 bytes is a valid input and decrypts to an empty plaintext.
  if (ciphertext.size() < kTagLen) return Error("ciphertext shorter than its tag");
  const std::size_t body = ciphertext.size() - kTagLen;
  std::uint8_t tag[kTagLen];
  std::memcpy(tag, ciphertext.data() + body, kTagLen);  // out may alias the ciphertext
  std::uint8_t iv[12];
  put_nonce(nonce, iv);
  EVP_CIPHER_CTX* c = open_.get();
  int len = 0;
  if (EVP_DecryptInit_ex2(c, nullptr, nullptr, iv, nullptr) != 1) return Error(ossl::error_text("decrypt"));
  if (!ad.empty() && EVP_DecryptUpdate(c, nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1)
    return Error(ossl::error_text("decrypt"));
  if (body > 0 && EVP_DecryptUpdate(c, out, &len, ciphertext.data(), static_cast<int>(body)) != 1)
    return Error(ossl::error_text("decrypt"));
  // The expected tag must be set before Final, which performs the check. On failure the error
  // queue is cleared and the unauthenticated plaintext is wiped.
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) != 1 ||
      EVP_DecryptFinal_ex(c, out + body, &len) != 1) {
    ERR_clear_error();
    wipe(std::span(out, body));
    return Error("authentication failed");
  }
  return {};
}

}  // namespace pelko::noise
