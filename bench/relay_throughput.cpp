// Throughput of the relay channel's data path in one process: each 60000-byte message is encrypted into its frame
// by one transport and opened by the peer's, as it would cross the relay. Prints MB/s of message bytes, the AEAD
// work that implies (every byte is sealed once and opened once), and the Noise KK handshake time.
//
//   relay_throughput [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "noise/framing.hpp"
#include "noise/handshake.hpp"

using namespace pelko::noise;
using Clock = std::chrono::steady_clock;

namespace {

struct Pair {
  Transport initiator;
  Transport responder;
};

Pair handshake(const Key32& a, const Key32& b, std::vector<std::uint8_t>& buf, std::vector<std::uint8_t>& out) {
  HandshakeConfig ic{true, a, *x25519_public(b), {'s', '1'}, std::nullopt};
  HandshakeConfig rc{false, b, *x25519_public(a), {'s', '1'}, std::nullopt};
  auto i = Handshake::create(ic);
  auto r = Handshake::create(rc);
  auto n = i->write_message({}, buf);
  (void)r->read_message(std::span(buf).first(*n), out);
  n = r->write_message({}, buf);
  (void)i->read_message(std::span(buf).first(*n), out);
  return {std::move(*i->into_transport()), std::move(*r->into_transport())};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const Key32 a = x25519_generate(), b = x25519_generate();
  std::vector<std::uint8_t> buf(kMaxMessageLen), out(kMaxMessageLen);

  // Handshake: both sides' work, from building the states to the two transports.
  const int rounds = 300;
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) (void)handshake(a, b, buf, out);
  const double hs_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;

  Pair p = handshake(a, b, buf, out);
  const std::string message(kChunkLen, 'x');
  WorkBuffer send_work;
  std::vector<std::uint8_t> plain(kMaxMessageLen);
  std::size_t bytes = 0;
  t0 = Clock::now();
  const auto deadline = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < deadline) {
    for (int i = 0; i < 64; ++i) {
      auto frame = seal_chunk(p.initiator, message, 0, send_work);
      if (!frame || (*frame)[0] != kFlagLastChunk) return 1;
      auto opened = p.responder.decrypt(frame->subspan(1), plain);
      if (!opened || *opened != message.size()) return 1;
      bytes += *opened;
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const double mbps = bytes / elapsed / 1e6;
  std::printf("channel  60000-byte messages, encrypt -> frame -> decrypt: %10.1f MB/s\n", mbps);
  std::printf("channel  AEAD work (seal + open of every byte):             %10.1f MB/s\n", 2 * mbps);
  std::printf("channel  Noise KK handshake, both sides:                     %10.1f us\n", hs_us);
  return 0;
}
