/*
 * Carries out the Noise KK handshake and the per-direction cipher states that follow it.
 * Handshake::create seeds the chaining key and hash from the protocol name, then mixes in the
 * prologue and both static keys, initiator's first. write_message and read_message each move one
 * ephemeral key, two Diffie-Hellman results and an encrypted payload, advancing step_ until
 * finished() after two messages. into_transport then splits the chaining key into two cipher
 * states, ordered by role. Private keys, the chaining key and derived keys are wiped after use.
 */
#include "noise/handshake.hpp"

#include <cstring>
#include <limits>

#include "support/try.hpp"

namespace pelko::noise {
namespace {

// The length of an X25519 public key and of a shared secret.
constexpr std::size_t kDhLen = 32;

std::span<const std::uint8_t> name_bytes() {
  // sizeof counts the terminating NUL, which is left out of the hashed name.
  return {reinterpret_cast<const std::uint8_t*>(kProtocolName), sizeof(kProtocolName) - 1};
}

}  // namespace

// ---- CipherState --------------------------------------------------------------------------------------------------

Result<std::size_t> CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                 std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  // An unkeyed state copies the bytes through; in this handshake mix_dh always keys the cipher
  // before any payload is encrypted.
  if (!aead_) {
    if (out.size() < plaintext.size()) return Error("output buffer too small");
    std::memmove(out.data(), plaintext.data(), plaintext.size());
    return plaintext.size();
  }
  // The largest counter value is never used as a nonce, so a state that reaches it refuses to
  // seal.
  if (nonce_ == std::numeric_limits<std::uint64_t>::max()) return Error("nonce exhausted");
  if (out.size() < plaintext.size() + kTagLen) return Error("output buffer too small");
  PELKO_TRY_STATUS(aead_->seal(nonce_, ad, plaintext, out.data()));
  // The nonce advances only after a successful seal.
  ++nonce_;
  return plaintext.size() + kTagLen;
}

Result<std::size_t> CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                 std::span<const std::uint8_t> ciphertext,
                                                 std::span<std::uint8_t> out) {
  if (!aead_) {
    if (out.size() < ciphertext.size()) return Error("output buffer too small");
    std::memmove(out.data(), ciphertext.data(), ciphertext.size());
    return ciphertext.size();
  }
  if (nonce_ == std::numeric_limits<std::uint64_t>::max()) return Error("nonce exhausted");
  if (ciphertext.size() < kTagLen) return Error("ciphertext shorter than its tag");
  if (out.size() < ciphertext.size() - kTagLen) return Error("output buffer too small");
  PELKO_TRY_STATUS(aead_->open(nonce_, ad, ciphertext, out.data()));
  // As with encryption, a failed open leaves the counter where it was.
  ++nonce_;
  return ciphertext.size() - kTagLen;
}

// ---- Transport ----------------------------------------------------------------------------------------------------

Result<std::size_t> Transport::encrypt(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  // The limit includes the tag: a full 60000-byte chunk becomes 60016 bytes, well under 65535.
  if (plaintext.size() + kTagLen > kMaxMessageLen) return Error("message longer than 65535 bytes");
  return send_.encrypt_with_ad({}, plaintext, out);
}

Result<std::size_t> Transport::decrypt(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
  if (ciphertext.size() > kMaxMessageLen) return Error("message longer than 65535 bytes");
  return recv_.decrypt_with_ad({}, ciphertext, out);
}

// ---- Handshake ----------------------------------------------------------------------------------------------------

Result<Handshake> Handshake::create(const HandshakeConfig& config) {
  Handshake hs;
  hs.initiator_ = config.initiator;
  hs.s_ = config.local_static_private;
  hs.rs_ = config.remote_static_public;
  hs.e_ = config.ephemeral_private ? *config.ephemeral_private : x25519_generate();
  PELKO_TRY_CONTEXT(auto s_pub, x25519_public(hs.s_), "static key");
  PELKO_TRY_CONTEXT(auto e_pub, x25519_public(hs.e_), "ephemeral key");
  hs.e_pub_ = e_pub;

  // The name is longer than the hash, so it is hashed rather than padded.
  hs.h_ = blake2s(name_bytes());
  // Both chain values start from the hashed protocol name.
  hs.ck_ = hs.h_;
  hs.mix_hash(config.prologue);
  // Pre-messages: the initiator's static key, then the responder's.
  if (hs.initiator_) {
    hs.mix_hash(s_pub);
    hs.mix_hash(hs.rs_);
  } else {
    hs.mix_hash(hs.rs_);
    hs.mix_hash(s_pub);
  }
  return hs;
}

Handshake::~Handshake() {
  wipe(s_);
  wipe(e_);
  wipe(ck_);
}

void Handshake::mix_hash(std::span<const std::uint8_t> data) { h_ = blake2s(h_, data); }

void Handshake::mix_key(std::span<const std::uint8_t> ikm) {
  Bytes32 ck{}, k{};
  // One HKDF yields the next chaining key and a fresh cipher key, which replaces the previous
  // cipher state.
  hkdf(ck_, ikm, ck, k);
  ck_ = ck;
  cipher_ = CipherState(k);
  wipe(k);
}

Status Handshake::mix_dh(const Key32& priv, const Key32& pub) {
  auto shared = x25519_dh(priv, pub);
  if (!shared) return std::move(shared).error();
  mix_key(*shared);
  wipe(*shared);  // the only copy of the secret
  return {};
}

Result<std::size_t> Handshake::encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  // The handshake hash is the associated data, and the ciphertext with its tag is hashed
  // afterwards, so the two sides' hashes stay equal.
  auto n = cipher_.encrypt_with_ad(h_, plaintext, out);
  if (n) mix_hash(out.first(*n));
  return n;
}

Result<std::size_t> Handshake::decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
  // The hash is mixed only when decryption succeeds, so a failed read leaves it unchanged.
  const Bytes32 h_before = h_;
  auto n = cipher_.decrypt_with_ad(h_before, ciphertext, out);
  if (n) mix_hash(ciphertext);
  return n;
}

Result<std::size_t> Handshake::write_message(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out) {
  if (finished()) return Error("handshake already finished");
  if (!my_turn_to_write()) return Error("not this side's turn to write");
  // The ephemeral key, the payload and a 16-byte tag: an empty payload gives a 48-byte message.
  const std::size_t len = kDhLen + payload.size() + kTagLen;
  if (len > kMaxMessageLen) return Error("message longer than 65535 bytes");
  if (out.size() < len) return Error("output buffer too small");

  std::memcpy(out.data(), e_pub_.data(), kDhLen);
  mix_hash(e_pub_);
  // The initiator writes at step 0, with no remote ephemeral yet; the responder writes at step 1,
  // using the re_ taken from the first message.
  if (initiator_) {
    PELKO_TRY_STATUS_CONTEXT(mix_dh(e_, rs_), "es");
    PELKO_TRY_STATUS_CONTEXT(mix_dh(s_, rs_), "ss");
  } else {
    PELKO_TRY_STATUS_CONTEXT(mix_dh(e_, re_), "ee");
    PELKO_TRY_STATUS_CONTEXT(mix_dh(e_, rs_), "se");
  }
  PELKO_TRY(auto n, encrypt_and_hash(payload, out.subspan(kDhLen)));
  ++step_;
  return kDhLen + n;
}

Result<std::size_t> Handshake::read_message(std::span<const std::uint8_t> message, std::span<std::uint8_t> out) {
  if (finished()) return Error("handshake already finished");
  if (my_turn_to_write()) return Error("not this side's turn to read");
  if (message.size() > kMaxMessageLen) return Error("message longer than 65535 bytes");
  // The shortest valid message is 48 bytes, an ephemeral key and a tag.
  if (message.size() < kDhLen + kTagLen) return Error("handshake message too short");

  std::memcpy(re_.data(), message.data(), kDhLen);
  mix_hash(re_);
  // The responder reads first and mirrors the initiator's es and ss from its own side.
  if (!initiator_) {
    PELKO_TRY_STATUS_CONTEXT(mix_dh(s_, re_), "es");
    PELKO_TRY_STATUS_CONTEXT(mix_dh(s_, rs_), "ss");
  } else {
    // The initiator reads the reply: ee, then se from its static key and the responder's
    // ephemeral.
    PELKO_TRY_STATUS_CONTEXT(mix_dh(e_, re_), "ee");
    PELKO_TRY_STATUS_CONTEXT(mix_dh(s_, re_), "se");
  }
  PELKO_TRY(auto n, decrypt_and_hash(message.subspan(kDhLen), out));
  ++step_;
  return n;
}

Result<Transport> Handshake::into_transport() {
  if (!finished()) return Error("handshake not finished");
  Bytes32 k1{}, k2{};
  // The split uses empty input; k1 carries initiator-to-responder traffic, so the initiator sends
  // with c1 and the responder receives with it.
  hkdf(ck_, {}, k1, k2);
  CipherState c1(k1), c2(k2);
  wipe(k1);
  wipe(k2);
  if (initiator_) return Transport(std::move(c1), std::move(c2));
  return Transport(std::move(c2), std::move(c1));
}

}  // namespace pelko::noise
