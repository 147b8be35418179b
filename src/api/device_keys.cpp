/*
 * Creates, uses and stores this device's keys through OpenSSL's EVP interface.
 * generate_device_keys fills a fresh Ed25519 seed from ids::random_bytes, derives its public half
 * with ed25519_public_key, and exports a new X25519 pair as raw 32-byte buffers. sign rebuilds the
 * Ed25519 key from the seed on each call instead of holding an EVP_PKEY. stored_keys_text and
 * read_stored_keys turn the three secrets into Base64 JSON and back, and reading derives the
 * signing public key again from the seed. OpenSSL objects are freed by unique_ptr deleters, and
 * secret bytes are wiped with OPENSSL_cleanse in the destructor and in temporary copies.
 */
#include "api/device_keys.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "support/ids.hpp"
#include "support/json.hpp"
#include "support/try.hpp"

namespace pelko::api {
namespace {

// These deleters let unique_ptr free OpenSSL objects on every return path, including the early
// error returns below.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Builds the message from `what`, then ": " and OpenSSL's description of the oldest queued error;
// when the queue is empty, the message is `what` alone. Clearing the queue stops a stale entry
// from being reported by a later failure on the same thread.
Error openssl_error(const char* what) {
  const unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Error(std::string(what) + (code ? std::string(": ") + buf : std::string()));
}

// Gives a null Pkey when OpenSSL refuses the seed, so each caller checks it before use.
Pkey ed25519_private(const std::array<std::uint8_t, 32>& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

// Each copy of DeviceKeys wipes its own bytes when destroyed. An empty kx_private, as in
// default-constructed keys, has no buffer to wipe.
DeviceKeys::~DeviceKeys() {
  OPENSSL_cleanse(signing_seed.data(), signing_seed.size());
  if (!kx_private.empty()) OPENSSL_cleanse(kx_private.data(), kx_private.size());
}

Result<std::array<std::uint8_t, 32>> ed25519_public_key(const std::array<std::uint8_t, 32>& seed) {
  Pkey key = ed25519_private(seed);
  if (!key) return openssl_error("load Ed25519 key");
  std::array<std::uint8_t, 32> pub{};
  size_t len = pub.size();
  // The call's result and the reported length are both checked, so an export shorter than 32 bytes
  // is an error, not a partly filled array.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
    return openssl_error("derive Ed25519 public key");
  return pub;
}

Result<DeviceKeys> generate_device_keys() {
  DeviceKeys keys;
  // The seed by itself is the Ed25519 private key. Its public half is derived from it rather than
  // generated on its own, so the two always belong together.
  ids::random_bytes(keys.signing_seed.data(), keys.signing_seed.size());
  PELKO_TRY(auto pub, ed25519_public_key(keys.signing_seed));
  keys.signing_public = pub;

  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* raw = nullptr;
  // When keygen succeeds, OpenSSL hands over the new key through raw. It is wrapped right after,
  // so it is also freed on the export-failure path.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    return openssl_error("generate X25519 key pair");
  Pkey kx(raw);
  // The buffers are sized before export because EVP_PKEY_get_raw_* writes into caller memory up to
  // the length passed in. The lengths reported back must still be 32.
  keys.kx_private.resize(32);
  keys.kx_public.resize(32);
  size_t priv_len = 32, pub_len = 32;
  if (EVP_PKEY_get_raw_private_key(kx.get(), keys.kx_private.data(), &priv_len) != 1 ||
      EVP_PKEY_get_raw_public_key(kx.get(), keys.kx_public.data(), &pub_len) != 1 || priv_len != 32 || pub_len != 32)
    return openssl_error("export X25519 key pair");
  return keys;
}

// Ed25519 signs in one shot: the init call gets no digest, and EVP_DigestSign takes the whole
// message. A seed that fails to load is also reported as a failure to start.
Result<std::array<std::uint8_t, 64>> sign(const DeviceKeys& keys, std::string_view message) {
  Pkey key = ed25519_private(keys.signing_seed);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return openssl_error("start Ed25519 signature");
  std::array<std::uint8_t, 64> sig{};
  size_t len = sig.size();
  if (EVP_DigestSign(md.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      len != sig.size())
    return openssl_error("Ed25519 signature");
  return sig;
}

// Only the three secrets are written. signing_public is left out because read_stored_keys derives
// it again from the seed.
std::string stored_keys_text(const DeviceKeys& keys) {
  OrderedJson out = OrderedJson::object();
  out["ed25519"] = encoding::base64_encode(keys.signing_seed);
  out["x25519_private"] = encoding::base64_encode(keys.kx_private);
  out["x25519_public"] = encoding::base64_encode(keys.kx_public);
  return json::dump(out);
}

// A wrongly shaped record gives an empty optional, while bad content (not Base64, a wrong length,
// a failed derivation) gives an Error.
Result<std::optional<DeviceKeys>> read_stored_keys(std::string_view text) {
  static const char* const kMembers[] = {"ed25519", "x25519_private", "x25519_public"};
  auto parsed = json::parse(text);
  if (!parsed) return std::optional<DeviceKeys>();
  std::string values[3];
  // The array form is read by position, in the order of kMembers: seed, X25519 private, X25519
  // public.
  if (parsed->is_array()) {
    if (parsed->size() != 3) return std::optional<DeviceKeys>();
    for (int i = 0; i < 3; ++i) {
      if (!(*parsed)[i].is_string()) return std::optional<DeviceKeys>();
      values[i] = (*parsed)[i].get<std::string>();
    }
  } else if (parsed->is_object()) {
    if (!json::parse_strict_object(text)) return std::optional<DeviceKeys>();  // a member given twice
    for (int i = 0; i < 3; ++i) {
      auto it = parsed->find(kMembers[i]);
      if (it == parsed->end() || !it->is_string()) return std::optional<DeviceKeys>();
      values[i] = it->get<std::string>();
    }
  } else {
    return std::optional<DeviceKeys>();
  }

  DeviceKeys keys;
  PELKO_TRY(auto seed, encoding::base64_decode(values[0]));
  // The decoded seed is wiped on both paths, after a length mismatch and after it is copied into
  // the fixed array.
  if (seed.size() != keys.signing_seed.size()) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return Error("bad key");
  }
  std::copy(seed.begin(), seed.end(), keys.signing_seed.begin());
  OPENSSL_cleanse(seed.data(), seed.size());
  // Deriving the public key also confirms that OpenSSL accepts the stored seed.
  PELKO_TRY(auto pub, ed25519_public_key(keys.signing_seed));
  keys.signing_public = pub;

  PELKO_TRY(auto kx_private, encoding::base64_decode(values[1]));
  PELKO_TRY(auto kx_public, encoding::base64_decode(values[2]));
  // The relay's handshake needs exactly 32-byte X25519 keys; anything else is a damaged entry.
  if (kx_private.size() != 32 || kx_public.size() != 32) return Error("bad key");
  keys.kx_private = std::move(kx_private);
  keys.kx_public = std::move(kx_public);
  return std::optional<DeviceKeys>(std::move(keys));
}

}  // namespace pelko::api
