/*
 * Tests verify_descriptor, which checks a Base64 raw r‖s P-256 signature over the exact descriptor
 * bytes against a PEM public key and only then parses the JSON into named fields. It also tests
 * the lower-level verify_p256_signature against published vectors, and decode_key32. The case
 * table in RefusesEachFaultWithItsOwnError ties each fault to one exact top-level error text.
 * Together the cases show the order of checks: the key first, then the signature's format, then
 * the signature itself, then JSON parsing. The keys are generated once per suite and shared
 * through static fixture members.
 */
#include "noise/descriptor.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <memory>

#include "helpers/p256.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace pelko::noise {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Exact top-level text expected whenever a well-formed signature does not match the text. It is
// compared byte for byte with error().text().
constexpr char kBadSignature[] = "Chữ ký phiên không hợp lệ – từ chối kết nối.";

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

using testing::public_pem;
// The helper's output is 64 bytes, r followed by s. with_s relies on s being the last 32 bytes,
// and the 63- and 65-byte cases show that any other length is a format error.
Bytes sign(EVP_PKEY* key, std::string_view text) { return testing::p256_sign(key, text); }

std::string b64(const Bytes& b) { return encoding::base64_encode(std::span<const std::uint8_t>(b)); }

// Signed as exact bytes, so the signature covers this precise spelling. Reordering keys, adding
// white space or changing one character all break verification, even though the JSON would parse
// the same.
const std::string kDescriptor =
    R"({"sessionId":"s-1","orderId":"o-1","orderNo":"PK-0001","buyerDeviceId":"dev-b","sellerDeviceId":"dev-s",)"
    R"("buyerKxPub":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","sellerKxPub":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",)"
    R"("providerCode":"claude-code","installationId":"inst-1","endsAt":"2026-12-14T10:00:00Z","continueFromHandoffId":"h-9"})";

// Replaces only the first occurrence. If from is absent, find returns npos and
// std::string::replace throws std::out_of_range, so each pattern must appear in s.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

class DescriptorTest : public ::testing::Test {
 protected:
  // Created once for the whole suite and freed in TearDownTestSuite. The P-384 and RSA keys exist
  // only to be refused.
  static void SetUpTestSuite() {
    p256_ = EVP_EC_gen("P-256");
    p384_ = EVP_EC_gen("P-384");
    rsa_ = EVP_RSA_gen(2048);
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(p256_);
    EVP_PKEY_free(p384_);
    EVP_PKEY_free(rsa_);
  }
  static EVP_PKEY* p256_;
  static EVP_PKEY* p384_;
  static EVP_PKEY* rsa_;
};
EVP_PKEY* DescriptorTest::p256_ = nullptr;
EVP_PKEY* DescriptorTest::p384_ = nullptr;
EVP_PKEY* DescriptorTest::rsa_ = nullptr;

TEST_F(DescriptorTest, ReadsACorrectlySignedDescriptor) {
  auto d = verify_descriptor(kDescriptor, b64(sign(p256_, kDescriptor)), public_pem(p256_));
  ASSERT_TRUE(d.ok()) << d.error().full();
  EXPECT_EQ(d->sessionId, "s-1");
  EXPECT_EQ(d->orderId, "o-1");
  EXPECT_EQ(d->orderNo, "PK-0001");
  EXPECT_EQ(d->buyerDeviceId, "dev-b");
  EXPECT_EQ(d->sellerDeviceId, "dev-s");
  EXPECT_EQ(d->buyerKxPub, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(d->sellerKxPub, "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=");
  EXPECT_EQ(d->providerCode, "claude-code");
  EXPECT_EQ(d->installationId, "inst-1");
  EXPECT_EQ(d->endsAt, "2026-12-14T10:00:00Z");
  EXPECT_EQ(d->continueFromHandoffId, "h-9");
}

TEST_F(DescriptorTest, RefusesEachFaultWithItsOwnError) {
  const std::string pem = public_pem(p256_);
  const Bytes good = sign(p256_, kDescriptor);
  // Keeps r (bytes 0–31) of a valid signature and overwrites s (bytes 32–63). A fill of 0 gives s
  // = 0, and order copies n. Both stay 64 bytes, so the refusal must come from a range check on s
  // rather than from the length check.
  auto with_s = [&](std::uint8_t fill, bool order) {
    Bytes s = good;
    // s = 0, or s = n (the group order), both out of range.
    static const Bytes n = *encoding::hex_decode("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    for (int i = 0; i < 32; ++i) s[32 + i] = order ? n[i] : fill;
    return b64(s);
  };
  Bytes flipped = good;
  // Flips one bit inside r. Length and encoding stay valid, so the failure can only come from
  // verification.
  flipped[10] ^= 0x01;
  // The same key body under a different PEM label. It must be refused, so only the label exactly
  // as public_pem writes it is accepted.
  std::string pem_other_label =
      replace(replace(pem, "BEGIN PUBLIC KEY", "BEGIN EC PUBLIC KEY"), "END PUBLIC KEY", "END EC PUBLIC KEY");
  // Drops the BEGIN line, leaving the Base64 body and the END line.
  const std::string body_only = pem.substr(pem.find('\n') + 1);

  struct Case {
    const char* name;
    std::string text;
    std::string signature;
    std::string key;
    std::string error;  // top-level text; empty for success
  };
  const auto sig_of = [&](const std::string& t) { return b64(sign(p256_, t)); };
  // Variants signed with sig_of pass the signature check and so exercise JSON parsing. Variants
  // paired with the original signature show that the signature covers the exact bytes.
  const std::string no_handoff = replace(kDescriptor, R"(,"continueFromHandoffId":"h-9")", "");
  const std::string null_handoff = replace(kDescriptor, R"("h-9")", "null");
  const std::string extra_key = replace(kDescriptor, R"({"sessionId")", R"({"future":[1,2],"sessionId")");
  const std::string twice = replace(kDescriptor, R"({"sessionId":"s-1")", R"({"sessionId":"s-1","sessionId":"s-2")");
  const std::string missing = replace(kDescriptor, R"("installationId":"inst-1",)", "");
  const std::string wrong_type = replace(kDescriptor, R"("orderNo":"PK-0001")", R"("orderNo":1)");
  const std::string trailing = kDescriptor + " x";
  const std::string trailing_space = kDescriptor + " \n";
  const std::string reordered =
      replace(kDescriptor, R"({"sessionId":"s-1","orderId":"o-1")", R"({"orderId":"o-1","sessionId":"s-1")");

  // An empty error means the case must verify. Otherwise verification must fail with exactly that
  // text(), and full() is printed only as diagnostics.
  const Case cases[] = {
      {"no handoff key", no_handoff, sig_of(no_handoff), pem, ""},
      {"null handoff", null_handoff, sig_of(null_handoff), pem, ""},
      {"unknown key ignored", extra_key, sig_of(extra_key), pem, ""},
      {"trailing white space", trailing_space, sig_of(trailing_space), pem, ""},
      {"P-384 key", kDescriptor, b64(good), public_pem(p384_), "server descriptor key"},
      {"RSA key", kDescriptor, b64(good), public_pem(rsa_), "server descriptor key"},
      {"other PEM label", kDescriptor, b64(good), pem_other_label, "server descriptor key"},
      {"not PEM", kDescriptor, b64(good), body_only, "server descriptor key"},
      {"bad key checked before bad signature", kDescriptor, "", public_pem(p384_), "server descriptor key"},
      {"signature not Base64", kDescriptor, "AAA*", pem, encoding::base64_decode("AAA*").error().text()},
      {"empty signature", kDescriptor, "", pem, "signature format"},
      {"63-byte signature", kDescriptor, b64(Bytes(good.begin(), good.end() - 1)), pem, "signature format"},
      {"65-byte signature", kDescriptor, b64([&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }()),
       pem, "signature format"},
      {"s is zero", kDescriptor, with_s(0, false), pem, "signature format"},
      {"s is the group order", kDescriptor, with_s(0, true), pem, "signature format"},
      {"signature byte changed", kDescriptor, b64(flipped), pem, kBadSignature},
      {"text byte changed", replace(kDescriptor, "PK-0001", "PK-0002"), b64(good), pem, kBadSignature},
      {"white space added", kDescriptor + " ", b64(good), pem, kBadSignature},
      {"keys reordered", reordered, b64(good), pem, kBadSignature},
      {"other signer", kDescriptor, b64(sign(p256_, "other")), pem, kBadSignature},
      {"key given twice", twice, sig_of(twice), pem, "duplicate key \"sessionId\""},
      {"installationId missing", missing, sig_of(missing), pem, "missing field \"installationId\""},
      {"wrong type", wrong_type, sig_of(wrong_type), pem, "field \"orderNo\" is not a string"},
      {"trailing text", trailing, sig_of(trailing), pem, "invalid JSON"},
  };
  // ASSERT_FALSE ends the test when a case wrongly succeeds, so d.error() is read only from a
  // failure.
  for (const auto& c : cases) {
    auto d = verify_descriptor(c.text, c.signature, c.key);
    if (c.error.empty()) {
      EXPECT_TRUE(d.ok()) << c.name << ": " << (d.ok() ? "" : d.error().full());
      continue;
    }
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_EQ(d.error().text(), c.error) << c.name << ": " << d.error().full();
  }

  // An absent key and an explicit JSON null both yield an empty optional rather than an error.
  EXPECT_FALSE(verify_descriptor(no_handoff, sig_of(no_handoff), pem)->continueFromHandoffId.has_value());
  EXPECT_FALSE(verify_descriptor(null_handoff, sig_of(null_handoff), pem)->continueFromHandoffId.has_value());
}

// Project Wycheproof's P-256/SHA-256 vectors with raw r‖s signatures: every valid one verifies, every invalid one
// is refused, before the text is ever read as JSON.
TEST(DescriptorSignature, AgreesWithWycheproof) {
  std::ifstream in(std::string(PELKO_TESTDATA_DIR) + "/wycheproof/ecdsa_secp256r1_sha256_p1363_test.json");
  ASSERT_TRUE(in.good());
  const Json suite = Json::parse(in);
  int valid = 0, invalid = 0;
  for (const auto& group : suite["testGroups"]) {
    const std::string pem = group["publicKeyPem"];
    for (const auto& t : group["tests"]) {
      const std::string result = t["result"];
      // Acceptable vectors allow either result, so they count toward neither total.
      if (result == "acceptable") continue;
      const Bytes msg = *encoding::hex_decode(t["msg"].get<std::string>());
      const Bytes sig = *encoding::hex_decode(t["sig"].get<std::string>());
      // Called on raw message bytes, not descriptor text, so no JSON parsing takes part in these
      // checks.
      const Status st = verify_p256_signature(pem, msg, sig);
      if (result == "valid") {
        ++valid;
        EXPECT_TRUE(st.ok()) << "tcId " << t["tcId"] << ": " << st.error().full();
      } else {
        ++invalid;
        EXPECT_FALSE(st.ok()) << "tcId " << t["tcId"] << " (" << t["comment"] << ")";
      }
    }
  }
  // The minimum counts make sure the loop really ran over the vectors, instead of passing on an
  // empty or truncated suite.
  EXPECT_GT(valid, 100);
  EXPECT_GT(invalid, 50);
}

// 32 bytes encode to 44 Base64 characters. An empty string decodes to zero bytes and so fails on
// length rather than on decoding. A trailing newline is refused, so no surrounding white space is
// tolerated.
TEST(DecodeKey32, NeedsExactly32Bytes) {
  const Bytes k(32, 7);
  auto ok = decode_key32(b64(k));
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(std::equal(ok->begin(), ok->end(), k.begin()));
  EXPECT_EQ(decode_key32(b64(Bytes(31, 7))).error().text(), "invalid key length");
  EXPECT_EQ(decode_key32(b64(Bytes(33, 7))).error().text(), "invalid key length");
  EXPECT_EQ(decode_key32("").error().text(), "invalid key length");
  EXPECT_FALSE(decode_key32("not base64!").ok());
  EXPECT_FALSE(decode_key32(b64(k) + "\n").ok());
}

}  // namespace
}  // namespace pelko::noise
