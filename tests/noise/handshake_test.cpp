#include "noise/handshake.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "noise/framing.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace pelko::noise {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const Json& v) { return *encoding::hex_decode(v.get<std::string>()); }

Key32 key(const Json& v) {
  const Bytes b = hex(v);
  Key32 k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

Json vector_file() {
  std::ifstream in(std::string(PELKO_TESTDATA_DIR) + "/noise/kk_25519_chachapoly_blake2s.json");
  EXPECT_TRUE(in.good()) << "missing Noise test vector";
  return Json::parse(in)["vectors"][0];
}

HandshakeConfig config(const Json& v, const std::string& side) {
  HandshakeConfig c;
  c.initiator = side == "init";
  c.local_static_private = key(v[side + "_static"]);
  c.remote_static_public = key(v[side + "_remote_static"]);
  c.prologue = hex(v[side + "_prologue"]);
  c.ephemeral_private = key(v[side + "_ephemeral"]);
  return c;
}

std::string hex_of(std::span<const std::uint8_t> b) { return encoding::hex_encode(b); }

struct Pair {
  Handshake init;
  Handshake resp;
};

Pair handshake_pair(const HandshakeConfig& i, const HandshakeConfig& r) {
  return {*Handshake::create(i), *Handshake::create(r)};
}

TEST(NoiseHandshake, MatchesThePublishedVector) {
  const Json v = vector_file();
  ASSERT_EQ(v["protocol_name"], kProtocolName);
  auto [init, resp] = handshake_pair(config(v, "init"), config(v, "resp"));
  const Json& messages = v["messages"];
  Bytes buf(kMaxMessageLen), out(kMaxMessageLen);

  // Two handshake messages, initiator first.
  auto n = init.write_message(hex(messages[0]["payload"]), buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(hex_of(std::span(buf).first(*n)), messages[0]["ciphertext"]);
  auto p = resp.read_message(std::span(buf).first(*n), out);
  ASSERT_TRUE(p.ok()) << p.error().full();
  EXPECT_EQ(hex_of(std::span(out).first(*p)), messages[0]["payload"]);

  n = resp.write_message(hex(messages[1]["payload"]), buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(hex_of(std::span(buf).first(*n)), messages[1]["ciphertext"]);
  p = init.read_message(std::span(buf).first(*n), out);
  ASSERT_TRUE(p.ok()) << p.error().full();
  EXPECT_EQ(hex_of(std::span(out).first(*p)), messages[1]["payload"]);

  ASSERT_TRUE(init.finished());
  ASSERT_TRUE(resp.finished());
  EXPECT_EQ(hex_of(init.handshake_hash()), v["handshake_hash"]);
  EXPECT_EQ(hex_of(resp.handshake_hash()), v["handshake_hash"]);

  // Transport messages alternate, initiator first.
  auto ti = init.into_transport();
  auto tr = resp.into_transport();
  ASSERT_TRUE(ti.ok() && tr.ok());
  for (std::size_t i = 2; i < messages.size(); ++i) {
    Transport& sender = i % 2 == 0 ? *ti : *tr;
    Transport& receiver = i % 2 == 0 ? *tr : *ti;
    auto c = sender.encrypt(hex(messages[i]["payload"]), buf);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(hex_of(std::span(buf).first(*c)), messages[i]["ciphertext"]) << "message " << i;
    auto d = receiver.decrypt(std::span(buf).first(*c), out);
    ASSERT_TRUE(d.ok()) << "message " << i;
    EXPECT_EQ(hex_of(std::span(out).first(*d)), messages[i]["payload"]) << "message " << i;
  }
}

// Runs the first handshake message from an initiator built with `init` to a responder built with `resp`.
Result<std::size_t> first_message(const HandshakeConfig& init, const HandshakeConfig& resp) {
  auto [i, r] = handshake_pair(init, resp);
  Bytes buf(kMaxMessageLen), out(kMaxMessageLen);
  auto n = i.write_message({}, buf);
  if (!n) return n;
  return r.read_message(std::span(buf).first(*n), out);
}

TEST(NoiseHandshake, RefusesTheWrongKeysAndTamperedMessages) {
  const Json v = vector_file();
  const HandshakeConfig init = config(v, "init");
  const HandshakeConfig resp = config(v, "resp");
  ASSERT_TRUE(first_message(init, resp).ok());

  HandshakeConfig wrong_remote = init;
  wrong_remote.remote_static_public = *x25519_public(x25519_generate());
  EXPECT_FALSE(first_message(wrong_remote, resp).ok()) << "initiator aimed at another responder";

  HandshakeConfig stranger = resp;
  stranger.remote_static_public = *x25519_public(x25519_generate());
  EXPECT_FALSE(first_message(init, stranger).ok()) << "responder expecting another initiator";

  HandshakeConfig other_prologue = resp;
  other_prologue.prologue = {'x'};
  EXPECT_FALSE(first_message(init, other_prologue).ok()) << "different session id";

  // Every byte of the first message matters.
  auto [i, r] = handshake_pair(init, resp);
  Bytes buf(kMaxMessageLen), out(kMaxMessageLen);
  const std::size_t n = *i.write_message({}, buf);
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, n - 1}) {
    auto [i2, r2] = handshake_pair(init, resp);
    Bytes msg(buf.begin(), buf.begin() + n);
    msg[at] ^= 0x01;
    EXPECT_FALSE(r2.read_message(msg, out).ok()) << "byte " << at;
  }
}

// Runs both messages of the handshake and returns the initiator's and the responder's transports.
std::pair<Transport, Transport> finish(Handshake& init, Handshake& resp) {
  Bytes buf(kMaxMessageLen), out(kMaxMessageLen);
  auto n = init.write_message({}, buf);
  EXPECT_TRUE(resp.read_message(std::span(buf).first(*n), out).ok());
  n = resp.write_message({}, buf);
  EXPECT_TRUE(init.read_message(std::span(buf).first(*n), out).ok());
  return {*init.into_transport(), *resp.into_transport()};
}

TEST(NoiseHandshake, TransportRefusesTamperingReplayAndOversizedMessages) {
  const Json v = vector_file();
  auto [init, resp] = handshake_pair(config(v, "init"), config(v, "resp"));
  auto [ti, tr] = finish(init, resp);
  Bytes buf(kMaxMessageLen + 100), out(kMaxMessageLen + 100);

  const Bytes hello = {'h', 'i'};
  auto c = ti.encrypt(hello, buf);
  ASSERT_TRUE(c.ok());
  Bytes sealed(buf.begin(), buf.begin() + *c);
  Bytes tampered = sealed;
  tampered[0] ^= 0x80;
  EXPECT_FALSE(tr.decrypt(tampered, out).ok());

  // The receiving nonce did not move, so the untouched message still opens, but only once.
  auto d = tr.decrypt(sealed, out);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + *d), hello);
  EXPECT_FALSE(tr.decrypt(sealed, out).ok()) << "a replayed message must not open";

  // 65535 bytes is the framework's limit for a whole message, tag included.
  EXPECT_TRUE(ti.encrypt(Bytes(kMaxMessageLen - kTagLen), buf).ok());
  EXPECT_FALSE(ti.encrypt(Bytes(kMaxMessageLen - kTagLen + 1), buf).ok());
  EXPECT_FALSE(tr.decrypt(Bytes(kMaxMessageLen + 1), out).ok());
  // Out of turn.
  EXPECT_FALSE(init.write_message({}, buf).ok());
}

// Messages cut into sealed chunks come back whole, one after another through the same buffer; a message past the
// limit and a chunk that does not open are errors that leave nothing behind.
TEST(NoiseHandshake, ReassemblyGivesBackEachMessageWhole) {
  const Json v = vector_file();
  auto [init, resp] = handshake_pair(config(v, "init"), config(v, "resp"));
  // Named references rather than a structured binding: the lambda below uses them, which clang 14 does not allow.
  auto transports = finish(init, resp);
  Transport& ti = transports.first;
  Transport& tr = transports.second;
  WorkBuffer send, receive;
  Reassembler reassembly;
  // Every chunk of text, as its flag and body; the last one's value, if any, is returned.
  auto pass = [&](const std::string& text) -> Result<std::optional<Json>> {
    std::optional<Json> value;
    for (std::size_t i = 0; i < chunk_count(text.size()); ++i) {
      auto framed = seal_chunk(ti, text, i, send);
      if (!framed) return std::move(framed).error();
      const Bytes frame(framed->begin(), framed->end());
      auto added = reassembly.add(tr, frame[0], std::span(frame).subspan(1), receive);
      if (!added) return std::move(added).error();
      if (*added) value = std::move(**added);
    }
    return value;
  };
  const Json big{{"type", "tool_result"}, {"content", std::string(150000, 'x') + "\n\"caf\xc3\xa9\""}};
  const struct {
    const char* name;
    std::string text;
    Json expected;
  } cases[] = {
      {"one chunk", R"({"a":[1,2]})", Json{{"a", {1, 2}}}},
      {"three chunks", json::dump(big), big},
      {"exactly one chunk", "\"" + std::string(kChunkLen - 2, 'y') + "\"", std::string(kChunkLen - 2, 'y')},
      {"not JSON", std::string(kChunkLen + 10, '{'), nullptr},
      {"one chunk after a long one", "[true]", Json::array({true})},
  };
  for (const auto& c : cases) {
    auto got = pass(c.text);
    ASSERT_TRUE(got.ok()) << c.name;
    ASSERT_TRUE(got->has_value()) << c.name;
    EXPECT_EQ(**got, c.expected) << c.name;
    EXPECT_TRUE(reassembly.empty()) << c.name;
  }

  // Past the limit: an error, and the next message starts afresh.
  auto over = pass(std::string(kMaxMessageBytes + 1, ' '));
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().text().find("larger than"), std::string::npos);
  EXPECT_TRUE(reassembly.empty());

  // A chunk that does not open.
  auto framed = seal_chunk(ti, "[1]", 0, send);
  ASSERT_TRUE(framed.ok());
  Bytes frame(framed->begin(), framed->end());
  frame.back() ^= 1;
  auto bad = reassembly.add(tr, frame[0], std::span(frame).subspan(1), receive);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "decrypt");
}

// A peer may cut a message into chunks of any size up to the framework's limit. Whatever the size, the buffer never
// takes more than the cap, and the chunk that would carry the message past it is the one refused.
TEST(NoiseHandshake, ReassemblyStaysWithinItsCapForEveryChunkSize) {
  const Json v = vector_file();
  const std::size_t largest = kMaxMessageLen - kTagLen;
  const struct {
    const char* name;
    std::size_t cap;
    std::size_t chunk;
  } cases[] = {
      {"the protocol's chunks", kMaxMessageBytes, kChunkLen},
      {"one byte less", kMaxMessageBytes, kChunkLen - 1},
      {"the framework's largest", kMaxMessageBytes, largest},
      {"4 KB chunks, a cap past the doubling", 8u << 20, 4096},
      {"16-byte chunks, small cap", 1u << 20, 16},
      {"one-byte chunks, small cap", 64u << 10, 1},
      {"empty chunks then a large one, small cap", 1u << 20, 0},
  };
  Bytes sealed(kMaxMessageLen);
  for (const auto& c : cases) {
    auto [init, resp] = handshake_pair(config(v, "init"), config(v, "resp"));
    auto [ti, tr] = finish(init, resp);
    Reassembler reassembly(c.cap);
    const Bytes plain(c.chunk == 0 ? largest : c.chunk, ' ');
    std::size_t taken = 0, chunks = 0;
    for (;;) {
      // A zero chunk size alternates empty chunks with the largest ones.
      const std::size_t len = c.chunk == 0 && chunks % 2 == 0 ? 0 : plain.size();
      auto n = ti.encrypt(std::span(plain).first(len), sealed);
      ASSERT_TRUE(n.ok()) << c.name;
      auto added = reassembly.add_text(tr, kFlagMoreChunks, std::span(sealed).first(*n));
      if (!added.ok()) {
        EXPECT_NE(added.error().text().find("larger than"), std::string::npos) << c.name;
        EXPECT_GT(taken + len + json::kPadding, c.cap) << c.name << ": refused a chunk that fitted";
        EXPECT_TRUE(reassembly.empty()) << c.name;
        EXPECT_EQ(reassembly.capacity(), 0u) << c.name;
        break;
      }
      taken += len;
      ++chunks;
      ASSERT_LE(reassembly.capacity(), c.cap) << c.name << " after " << taken << " bytes";
    }
  }

  // A message that fills the cap exactly, padding included, comes through whole.
  auto [init, resp] = handshake_pair(config(v, "init"), config(v, "resp"));
  auto [ti, tr] = finish(init, resp);
  Reassembler reassembly;
  WorkBuffer send;
  const std::string text = "\"" + std::string(kMaxMessageBytes - json::kPadding - 2, 'x') + "\"";
  std::optional<MessageText> whole;
  for (std::size_t i = 0; i < chunk_count(text.size()); ++i) {
    auto framed = seal_chunk(ti, text, i, send);
    ASSERT_TRUE(framed.ok());
    auto added = reassembly.add_text(tr, (*framed)[0], framed->subspan(1));
    ASSERT_TRUE(added.ok()) << "chunk " << i;
    ASSERT_LE(reassembly.capacity(), kMaxMessageBytes);
    if (*added) whole = std::move(**added);
  }
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size, text.size());
  EXPECT_LE(whole->capacity, kMaxMessageBytes);
  EXPECT_TRUE(whole->view() == text);
}

}  // namespace
}  // namespace pelko::noise
