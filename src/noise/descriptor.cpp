/*
 * Checks a server-signed session descriptor before anything in it is read, and decodes Base64 key
 * text. verify_descriptor first parses the server's PEM text into a named P-256 public key, then
 * Base64-decodes the signature, checks it as 64 raw bytes of r‖s, re-encodes it as DER and
 * verifies ECDSA with SHA-256 over the exact descriptor bytes. Only after that does it read the
 * JSON into a SessionDescriptor. verify_p256_signature runs the same key and signature steps on
 * raw bytes. The OpenSSL error queue is cleared around the calls that can fail, so a refused input
 * leaves no queued errors for later OpenSSL users.
 */
#include "noise/descriptor.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <memory>

#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/openssl.hpp"
#include "support/try.hpp"

namespace pelko::noise {
namespace {

// The error text for a well-formed signature that does not verify; a signature of the wrong shape
// or range gets "signature format" instead.
constexpr char kBadSignature[] = "Chữ ký phiên không hợp lệ – từ chối kết nối.";

// The order n of the P-256 group, big-endian.
constexpr std::array<std::uint8_t, 32> kP256Order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                                     0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

using ossl::Pkey;

// 1 … n−1 for a 32-byte big-endian integer.
bool in_scalar_range(const std::uint8_t* v) {
  // A scalar of all zero bytes is refused first, since zero is below the order and the comparison
  // alone would pass it.
  bool zero = true;
  for (int i = 0; i < 32; ++i) zero = zero && v[i] == 0;
  // memcmp on equal-length big-endian bytes orders them as numbers: a value starting FF FF FF FF
  // FF is refused, because its fifth byte exceeds the order's 00.
  return !zero && std::memcmp(v, kP256Order.data(), 32) < 0;
}

// Accepts exactly one PEM block labelled "PUBLIC KEY", without headers, whose DER is one whole
// SubjectPublicKeyInfo of an EC key on the named curve prime256v1 with a valid public point.
Result<Pkey> parse_p256_key(std::string_view pem) {
  ERR_clear_error();
  ossl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name_raw = nullptr;
  char* header_raw = nullptr;
  unsigned char* data_raw = nullptr;
  long len = 0;
  // A failed memory BIO counts as a failed read, so it too yields "not a PEM document".
  const int read = bio ? PEM_read_bio(bio.get(), &name_raw, &header_raw, &data_raw, &len) : 0;
  // The outputs are wrapped right after the read, before any early return below.
  ossl::Owned<char> name(name_raw), header(header_raw);
  ossl::Owned<unsigned char> data(data_raw);
  ERR_clear_error();
  if (read != 1) return Error("not a PEM document");
  if (std::strcmp(name.get(), "PUBLIC KEY") != 0)
    return Error(std::string("PEM label is not PUBLIC KEY: ") + name.get());
  // A block with encryption-style headers is refused even though its body might decode.
  if (header && header.get()[0] != '\0') return Error("PEM block has headers");

  const unsigned char* p = data.get();
  // d2i_PUBKEY moves p past the bytes it consumed, which the trailing-bytes check relies on.
  Pkey key(d2i_PUBKEY(nullptr, &p, len));
  ERR_clear_error();
  if (!key) return Error("not a SubjectPublicKeyInfo with a valid public key");
  if (p != data.get() + len) return Error("trailing bytes after SubjectPublicKeyInfo");
  if (!EVP_PKEY_is_a(key.get(), "EC")) return Error("not an elliptic-curve key");
  char group[64] = {};
  std::size_t group_len = 0;
  // A key given with explicit curve parameters has no group name to read, so it is refused here as
  // well.
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_len) != 1 ||
      std::string_view(group, group_len) != "prime256v1") {
    ERR_clear_error();
    return Error("not a named P-256 key");
  }
  // The decoder already refuses points off the curve; this also refuses the point at infinity.
  ossl::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    return Error("point not on the curve");
  }
  return key;
}

// Tells an absent field apart from one of the wrong JSON type in its error text.
Result<std::string> required(const Json& obj, const char* key) {
  const Json* v = json::find(obj, key);
  if (!v) return Error(std::string("missing field \"") + key + "\"");
  if (!v->is_string()) return Error(std::string("field \"") + key + "\" is not a string");
  return v->get<std::string>();
}

// Every field in the table must be present as a string; continueFromHandoffId alone may be absent
// or null, which leaves it unset.
Result<SessionDescriptor> read_descriptor(std::string_view text) {
  PELKO_TRY(auto parsed, json::parse_strict_object(text));
  const Json& obj = parsed;
  SessionDescriptor d;
  struct Field {
    const char* key;
    std::string SessionDescriptor::*member;
  };
  // The table order decides which missing field is reported when several are missing.
  static const Field fields[] = {
      {"sessionId", &SessionDescriptor::sessionId},
      {"orderId", &SessionDescriptor::orderId},
      {"orderNo", &SessionDescriptor::orderNo},
      {"buyerDeviceId", &SessionDescriptor::buyerDeviceId},
      {"sellerDeviceId", &SessionDescriptor::sellerDeviceId},
      {"buyerKxPub", &SessionDescriptor::buyerKxPub},
      {"sellerKxPub", &SessionDescriptor::sellerKxPub},
      {"providerCode", &SessionDescriptor::providerCode},
      {"installationId", &SessionDescriptor::installationId},
      {"endsAt", &SessionDescriptor::endsAt},
  };
  for (const auto& f : fields) {
    PELKO_TRY(auto v, required(obj, f.key));
    d.*f.member = std::move(v);
  }
  if (const Json* h = json::find(obj, "continueFromHandoffId"); h && !h->is_null()) {
    if (!h->is_string()) return Error("field \"continueFromHandoffId\" is not a string or null");
    d.continueFromHandoffId = h->get<std::string>();
  }
  return d;
}

// The signature must be exactly 64 bytes, r then s big-endian, each in 1 … n−1; it is rebuilt as
// DER because EVP_DigestVerify takes ECDSA signatures in that form.
Status verify_with_key(EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
  if (signature.size() != 64 || !in_scalar_range(signature.data()) || !in_scalar_range(signature.data() + 32))
    return Error("signature format");

  ossl::EcdsaSig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // On success sig owns r and s; on any failure they are freed here instead.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return Error("signature format");
  }
  unsigned char* der_raw = nullptr;
  // Given a pointer to null, i2d_ECDSA_SIG allocates the DER buffer itself.
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der_raw);
  ossl::Owned<unsigned char> der(der_raw);
  if (der_len <= 0) return Error("signature format");

  ossl::MdCtx ctx(EVP_MD_CTX_new());
  const bool verified =
      ctx && EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
      EVP_DigestVerify(ctx.get(), der.get(), static_cast<std::size_t>(der_len), message.data(), message.size()) == 1;
  ERR_clear_error();
  if (!verified) return Error(kBadSignature);
  return {};
}

}  // namespace

Status verify_p256_signature(std::string_view server_key_pem, std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature) {
  PELKO_TRY_CONTEXT(auto key, parse_p256_key(server_key_pem), "server descriptor key");
  return verify_with_key(key.get(), message, signature);
}

Result<SessionDescriptor> verify_descriptor(std::string_view descriptor_text, std::string_view signature_b64,
                                            std::string_view server_key_pem) {
  // The key is judged before the signature text, so a bad key is reported even when the signature is bad too.
  PELKO_TRY_CONTEXT(auto key, parse_p256_key(server_key_pem), "server descriptor key");
  // The signature is decoded only after the key passed its checks.
  PELKO_TRY(const auto signature, encoding::base64_decode(signature_b64));
  PELKO_TRY_STATUS(verify_with_key(key.get(), encoding::as_bytes(descriptor_text), signature));
  // The JSON is read from the same text whose bytes were just verified.
  return read_descriptor(descriptor_text);
}

// Any decoded length other than 32, for instance 31 or 33 bytes, is refused.
Result<Key32> decode_key32(std::string_view text) {
  PELKO_TRY(const auto bytes, encoding::base64_decode(text));
  if (bytes.size() != 32) return Error("invalid key length");
  Key32 key{};
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

}  // namespace pelko::noise
