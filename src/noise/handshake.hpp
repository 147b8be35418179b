#pragma once
// Noise_KK_25519_ChaChaPoly_BLAKE2s: both sides know each other's static key beforehand. The initiator writes
// "e, es, ss", the responder answers "e, ee, se"; then each side holds a transport of two cipher states.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "noise/primitives.hpp"
#include "support/error.hpp"

namespace pelko::noise {

inline constexpr char kProtocolName[] = "Noise_KK_25519_ChaChaPoly_BLAKE2s";
// The framework's limit for any one message, handshake or transport.
inline constexpr std::size_t kMaxMessageLen = 65535;

// One direction's key and nonce counter.
class CipherState {
 public:
  CipherState() = default;
  explicit CipherState(const Key32& key) : aead_(Aead(key)) {}

  bool has_key() const { return aead_.has_value(); }
  // Encrypts into out (plaintext.size() + 16 bytes when keyed, a plain copy otherwise); returns the length.
  Result<std::size_t> encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                      std::span<std::uint8_t> out);
  Result<std::size_t> decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                      std::span<std::uint8_t> out);

 private:
  std::optional<Aead> aead_;
  std::uint64_t nonce_ = 0;
};

// The two directions after the handshake. Each call uses the next nonce of its direction; a failed decrypt leaves
// the transport unusable for the channel (the caller drops the connection).
class Transport {
 public:
  Transport(CipherState send, CipherState recv) : send_(std::move(send)), recv_(std::move(recv)) {}
  // out must hold plaintext.size() + 16 bytes; plaintext may start at out's start.
  Result<std::size_t> encrypt(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
  Result<std::size_t> decrypt(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);

 private:
  CipherState send_;
  CipherState recv_;
};

struct HandshakeConfig {
  bool initiator = false;
  Key32 local_static_private{};
  Key32 remote_static_public{};
  std::vector<std::uint8_t> prologue;
  // Tests only: a fixed ephemeral key instead of a fresh random one.
  std::optional<Key32> ephemeral_private;
};

class Handshake {
 public:
  static Result<Handshake> create(const HandshakeConfig& config);
  Handshake(Handshake&&) noexcept = default;
  Handshake& operator=(Handshake&&) noexcept = default;
  ~Handshake();

  // Writes the next handshake message carrying payload into out; returns its length.
  Result<std::size_t> write_message(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);
  // Reads the next handshake message; its payload goes to out; returns the payload's length.
  Result<std::size_t> read_message(std::span<const std::uint8_t> message, std::span<std::uint8_t> out);

  bool finished() const { return step_ == 2; }
  bool my_turn_to_write() const { return (step_ == 0) == initiator_; }
  const Bytes32& handshake_hash() const { return h_; }
  // Only once finished: the transport for this side.
  Result<Transport> into_transport();

 private:
  Handshake() = default;
  void mix_hash(std::span<const std::uint8_t> data);
  void mix_key(std::span<const std::uint8_t> ikm);
  Status mix_dh(const Key32& priv, const Key32& pub);
  Result<std::size_t> encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
  Result<std::size_t> decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);

  bool initiator_ = false;
  int step_ = 0;  // messages exchanged so far
  Bytes32 ck_{};
  Bytes32 h_{};
  CipherState cipher_;
  Key32 s_{};   // own static private
  Key32 rs_{};  // remote static public
  Key32 e_{};   // own ephemeral private
  Key32 e_pub_{};
  Key32 re_{};  // remote ephemeral public
};

}  // namespace pelko::noise
