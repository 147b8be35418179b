/*
 * Parses minisign public-key and signature files, given as text or as the Base64 of that text, and
 * checks a signature with OpenSSL's Ed25519 and BLAKE2b-512. Both parsers take one path: file_text
 * yields the text, lines_of splits it, decode_line turns a Base64 line into bytes of an exact
 * length, and fixed offsets fill the structs. verify_minisign then checks the key id, the
 * signature over the data or its digest, and the global signature.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "support/encoding.hpp"
#include "support/try.hpp"

namespace pelko::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Like minisign, only line-end characters are taken off a line: the trusted comment is signed byte for byte,
// trailing spaces included.
std::string_view trim_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits on "\n" and strips trailing "\r". A final newline adds no empty line, so "a\nb\n" gives
// two lines, while "a\n\nb" gives three.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(trim_cr(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The file's text: as given when it already is one, else decoded from Base64.
Result<std::string> file_text(std::string_view input) {
  std::string_view trimmed = input;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\n')) trimmed.remove_prefix(1);
  // Text form is recognised by its first line; only leading spaces and newlines are skipped for
  // this test, and the text from there on is returned unchanged.
  if (trimmed.starts_with(kUntrusted)) return std::string(trimmed);
  std::string compact;
  // For Base64, every newline, carriage return and space is dropped wherever it is, so wrapped
  // Base64 still decodes.
  for (char c : input)
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  auto decoded = encoding::base64_decode(compact);
  if (!decoded) return Error("neither a minisign file nor its Base64");
  return std::string(decoded->begin(), decoded->end());
}

Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size, const char* what) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  auto bytes = encoding::base64_decode(line);
  // Only trailing spaces are dropped before decoding. Any other decoded length is reported as
  // malformed, which keeps the callers' fixed-offset copies within the bytes.
  if (!bytes || bytes->size() != size) return Error(std::string("malformed ") + what);
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  // A key that OpenSSL will not load counts as a failed verification, not as a separate error.
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::vector<std::uint8_t> blake2b512(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> digest(64);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr);
  return digest;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view input) {
  PELKO_TRY_CONTEXT(auto text, file_text(input), "minisign public key");
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return Error("minisign public key: malformed file");
  // 42 bytes: a two-byte algorithm tag, an 8-byte key id from offset 2 and a 32-byte public key
  // from offset 10.
  PELKO_TRY_CONTEXT(auto raw, decode_line(lines[1], 42, "key"), "minisign public key");
  if (raw[0] != 'E' || raw[1] != 'd') return Error("minisign public key: not an Ed25519 key");
  MinisignKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view input) {
  PELKO_TRY_CONTEXT(auto text, file_text(input), "minisign signature");
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return Error("minisign signature: malformed file");
  // 74 bytes in the key's layout: the tag, an 8-byte id at offset 2, then a 64-byte signature at
  // offset 10.
  PELKO_TRY_CONTEXT(auto raw, decode_line(lines[1], 74, "signature"), "minisign signature");
  MinisignSignature sig;
  // The tag decides what verify_minisign checks the signature over; any other tag is refused here.
  if (raw[0] == 'E' && raw[1] == 'd') sig.prehashed = false;
  else if (raw[0] == 'E' && raw[1] == 'D') sig.prehashed = true;
  else return Error("minisign signature: unknown algorithm");
  std::copy_n(raw.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  PELKO_TRY_CONTEXT(auto global, decode_line(lines[3], 64, "global signature"), "minisign signature");
  std::copy_n(global.begin(), 64, sig.global_signature.begin());
  return sig;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::span<const std::uint8_t> data) {
  if (sig.key_id != key.key_id) return Error("signed with another key (key id differs)");
  // The digest is computed only for "ED". For "Ed" the vector stays empty and the span points at
  // the caller's data instead.
  const std::vector<std::uint8_t> digest = sig.prehashed ? blake2b512(data) : std::vector<std::uint8_t>();
  const std::span<const std::uint8_t> signed_bytes = sig.prehashed ? std::span<const std::uint8_t>(digest) : data;
  if (!ed25519_verify(key.public_key, sig.signature, signed_bytes)) return Error("signature does not match the file");
  // The global signature covers the 64 signature bytes followed directly by the comment text, with
  // no separator.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.public_key, sig.global_signature, global))
    return Error("trusted comment signature does not match");
  return {};
}

}  // namespace pelko::updater
