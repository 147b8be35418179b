// Throughput of the relay channel's data path.
//
//   relay_throughput crypto [seconds]          60000-byte chunks sealed into frames and opened by the peer's transport
//                                              (AEAD only), and the Noise KK handshake time
//   relay_throughput body [seconds]            the C++ path of one message in one thread, no sockets: a tool result
//                                              of 1 MB of source text serialised, cut into sealed frames, opened,
//                                              reassembled and parsed; and serialise and parse alone
//   relay_throughput channel <port> <bytes> <messages> [threads]
//                                              two real channel ends through the test relay on loopback: messages of
//                                              about <bytes> of JSON text pushed on one end's queue until each
//                                              arrives parsed on the other's; each received value is compared with
//                                              the one sent. Each end runs on a runtime of its own with <threads>
//                                              threads (default 2; the app's runtime has one per core)
//   relay_throughput channel-local <bytes> <messages> [threads]
//                                              the same through a minimal forwarder in this process (C++, one thread,
//                                              the same frames and peer-joined notice as the test relay), to show the
//                                              channel's own ceiling where the Node relay is the slower part
//   relay_throughput frames <port> <bytes> <messages>
//                                              the same relay and websockets with no channel: bare binary frames of
//                                              60017 bytes (the channel's largest) carrying <bytes> per message, as
//                                              the ceiling the relay and the sockets leave
//   relay_throughput frames-local <bytes> <messages>
//                                              the same through the forwarder in this process
//
// Every mode prints one line "<label>: <MB/s> MB/s" per figure (message text bytes, or payload bytes per second).
#include <dirent.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "noise/channel.hpp"
#include "noise/framing.hpp"
#include "noise/handshake.hpp"
#include "noise/messages.hpp"
#include "platform/this_process.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace pelko;
using namespace pelko::noise;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "relay_throughput: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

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

// A tool result carrying about `bytes` of source text: quotes, tabs, newlines and some non-ASCII to escape, as a
// read_file answer of a real project would.
Json tool_result_of(std::size_t bytes) {
  std::string content;
  content.reserve(bytes + 128);
  for (int i = 0; content.size() < bytes; ++i) {
    content += "    if (name == \"line " + std::to_string(i) +
               "\") {\n\treturn value; // caf\xc3\xa9 \xe2\x80\x94 \\ done\n    }\n";
  }
  content.resize(bytes);
  while (!content.empty() && (static_cast<unsigned char>(content.back()) & 0xC0) == 0x80) content.pop_back();
  if (!content.empty() && static_cast<unsigned char>(content.back()) >= 0xC0) content.pop_back();
  return msg::tool_result("c1", true, content);
}

int crypto(double seconds) {
  const Key32 a = x25519_generate(), b = x25519_generate();
  std::vector<std::uint8_t> buf(kMaxMessageLen), out(kMaxMessageLen);

  // Handshake: both sides' work, from building the states to the two transports.
  const int rounds = 300;
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) (void)handshake(a, b, buf, out);
  const double hs_us = seconds_since(t0) * 1e6 / rounds;

  Pair p = handshake(a, b, buf, out);
  const std::string message(kChunkLen, 'x');
  WorkBuffer send_work;
  std::vector<std::uint8_t> plain(kMaxMessageLen);
  std::size_t bytes = 0;
  t0 = Clock::now();
  while (seconds_since(t0) < seconds) {
    for (int i = 0; i < 64; ++i) {
      auto frame = seal_chunk(p.initiator, message, 0, send_work);
      if (!frame || (*frame)[0] != kFlagLastChunk) die("seal");
      auto opened = p.responder.decrypt(frame->subspan(1), plain);
      if (!opened || *opened != message.size()) die("open");
      bytes += *opened;
    }
  }
  const double mbps = bytes / seconds_since(t0) / 1e6;
  std::printf("AEAD seal+open of 60000-byte chunks (message bytes): %.1f MB/s\n", mbps);
  std::printf("AEAD work (every byte sealed once and opened once): %.1f MB/s\n", 2 * mbps);
  std::printf("Noise KK handshake, both sides: %.1f us\n", hs_us);
  return 0;
}

int body(double seconds) {
  const Key32 a = x25519_generate(), b = x25519_generate();
  std::vector<std::uint8_t> buf(kMaxMessageLen), out(kMaxMessageLen);
  Pair p = handshake(a, b, buf, out);
  const Json value = tool_result_of(1 << 20);
  const std::size_t size = json::dump(value).size();

  // Serialise alone, parse alone, then the whole path.
  std::size_t n = 0;
  auto t0 = Clock::now();
  while (seconds_since(t0) < seconds / 3) {
    if (json::dump(value).size() != size) die("dump");
    ++n;
  }
  std::printf("JSON serialise, 1 MB tool result: %.1f MB/s\n", n * size / seconds_since(t0) / 1e6);

  const std::string text = json::dump(value);
  n = 0;
  t0 = Clock::now();
  while (seconds_since(t0) < seconds / 3) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) die("parse");
    ++n;
  }
  std::printf("JSON parse, 1 MB tool result: %.1f MB/s\n", n * size / seconds_since(t0) / 1e6);

  WorkBuffer send_work, receive_work;
  Reassembler reassembly;
  n = 0;
  t0 = Clock::now();
  while (seconds_since(t0) < seconds / 3) {
    const std::string message = json::dump(value);
    std::optional<Json> got;
    for (std::size_t i = 0, chunks = chunk_count(message.size()); i < chunks; ++i) {
      auto frame = seal_chunk(p.initiator, message, i, send_work);
      if (!frame) die("seal");
      // The frame as the socket hands it over: a buffer of its own.
      const std::vector<std::uint8_t> received(frame->begin(), frame->end());
      auto added = reassembly.add(p.responder, received[0], std::span(received).subspan(1), receive_work);
      if (!added) die("open");
      if (*added) got = std::move(**added);
    }
    if (!got || !got->is_object()) die("reassemble");
    ++n;
  }
  std::printf("C++ path in one thread, serialise -> seal -> open -> reassemble -> parse, 1 MB: %.1f MB/s\n",
              n * size / seconds_since(t0) / 1e6);
  if (n > 0 && json::dump(*json::parse(text)) != text) die("the parsed value does not serialise to the same bytes");
  return 0;
}

// The CPU time of each thread of this process so far, in seconds (from /proc).
std::vector<double> thread_cpu_seconds() {
  std::vector<double> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((std::string("/proc/self/task/") + e->d_name + "/stat").c_str(), "r");
    if (f == nullptr) continue;
    char line[1024];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The fields after the name in parentheses; user and system time are the 12th and 13th of them.
    const char* rest = got ? std::strrchr(line, ')') : nullptr;
    unsigned long utime = 0, stime = 0;
    if (rest && std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
      out.push_back((utime + stime) / tick);
  }
  ::closedir(dir);
  return out;
}

// Keeps at most `window` messages in flight between the producer and the receiving end.
struct Window {
  std::mutex m;
  std::condition_variable cv;
  std::size_t sent = 0, received = 0;
  bool failed = false;
};

asio::awaitable<void> await_secure(runtime::Receiver<RelayEvent>& events) {
  auto ev = co_await events.recv();
  if (!ev || !std::holds_alternative<RelayEvent::Secure>(ev->v)) die("no secure channel");
}

using Ws = beast::websocket::stream<asio::ip::tcp::socket>;
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> forward(std::shared_ptr<Ws> from, std::shared_ptr<Ws> to) {
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await from->async_read(buf, kTok);
    if (ec) co_return;
    to->binary(from->got_binary());
    auto [wec, wn] = co_await to->async_write(buf.data(), kTok);
    if (wec) co_return;
    buf.consume(buf.size());
  }
}

// A forwarder for one session of two connections on its own thread; returns its port.
int start_local_relay() {
  static asio::io_context io;
  static asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(
      io,
      []() -> asio::awaitable<void> {
        std::shared_ptr<Ws> ends[2];
        for (auto& end : ends) {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          socket.set_option(asio::ip::tcp::no_delay(true));
          end = std::make_shared<Ws>(std::move(socket));
          co_await end->async_accept(asio::use_awaitable);
          end->auto_fragment(false);  // a message forwarded as one frame, as the Node relay does
        }
        for (auto& end : ends) {
          end->text(true);
          co_await end->async_write(asio::buffer(std::string(R"({"type":"relay.peer_joined"})")), asio::use_awaitable);
        }
        asio::co_spawn(io, forward(ends[0], ends[1]), asio::detached);
        asio::co_spawn(io, forward(ends[1], ends[0]), asio::detached);
      },
      asio::detached);
  std::thread([] { io.run(); }).detach();
  return acceptor.local_endpoint().port();
}

int channel(int port, std::size_t bytes, std::size_t messages, int threads) {
  const std::string relay =
      "ws://127.0.0.1:" + std::to_string(port) + "/bench-" + std::to_string(::getpid()) + "-" + std::to_string(bytes);
  const Json value = tool_result_of(bytes);
  const std::size_t size = json::dump(value).size();
  constexpr std::size_t window = 8;

  // Each end on a runtime of its own, as the two apps are on two machines.
  asio::io_context sender_io(threads), receiver_io(threads);
  const Key32 seller_key = x25519_generate(), buyer_key = x25519_generate();
  const std::vector<std::uint8_t> prologue{'b', 'e', 'n', 'c', 'h'};
  ChannelOptions options;
  options.max_failures = 3;
  auto sender = start_channel(sender_io.get_executor(),
                              {relay, "s", seller_key, *x25519_public(buyer_key), prologue, nullptr, false}, options);
  auto receiver = start_channel(receiver_io.get_executor(),
                                {relay, "b", buyer_key, *x25519_public(seller_key), prologue, nullptr, true}, options);

  Window w;
  std::atomic<bool> sender_ready{false};
  Clock::time_point t0;
  std::atomic<double> elapsed{0};
  asio::co_spawn(
      sender_io,
      [&]() -> asio::awaitable<void> {
        co_await await_secure(sender.events);
        sender_ready = true;
      },
      asio::detached);
  asio::co_spawn(
      receiver_io,
      [&]() -> asio::awaitable<void> {
        co_await await_secure(receiver.events);
        while (!sender_ready) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        {
          std::lock_guard lock(w.m);
          t0 = Clock::now();
        }
        w.cv.notify_all();
        for (std::size_t i = 0; i < messages; ++i) {
          auto ev = co_await receiver.events.recv();
          auto* m = ev ? std::get_if<RelayEvent::Message>(&ev->v) : nullptr;
          const bool same = m && m->value == value;
          {
            std::lock_guard lock(w.m);
            ++w.received;
            if (!same) w.failed = true;
          }
          w.cv.notify_all();
          if (!same) break;
        }
        elapsed = seconds_since(t0);
      },
      asio::detached);
  for (int i = 0; i < threads; ++i) {
    std::thread([&] { sender_io.run(); }).detach();
    std::thread([&] { receiver_io.run(); }).detach();
  }

  // The producer: copies of the value, pushed while fewer than `window` are on their way.
  {
    std::unique_lock lock(w.m);
    w.cv.wait(lock, [&] { return sender_ready.load() && t0 != Clock::time_point{}; });
  }
  for (std::size_t i = 0; i < messages; ++i) {
    Json copy = value;
    {
      std::unique_lock lock(w.m);
      w.cv.wait(lock, [&] { return w.failed || w.sent - w.received < window; });
      if (w.failed) break;
      ++w.sent;
    }
    sender.outgoing.send(std::move(copy));
  }
  {
    std::unique_lock lock(w.m);
    w.cv.wait(lock, [&] { return w.failed || w.received == messages; });
  }
  while (elapsed == 0 && !w.failed) std::this_thread::yield();
  if (w.failed) die("a message did not arrive intact");
  std::printf("channel end to end, %zu-byte messages: %.1f MB/s\n", size, messages * size / elapsed.load() / 1e6);
  // Where a run falls short of the busiest thread's share, its threads waited (for each other, or for a core).
  const auto cpu = thread_cpu_seconds();
  double total = 0, busiest = 0;
  for (double t : cpu) {
    total += t;
    busiest = std::max(busiest, t);
  }
  std::printf("CPU of this process: %.2f ms per MB of messages, busiest thread %.0f%% of the run\n",
              total * 1e3 / (messages * size / 1e6), 100 * busiest / elapsed.load());
  std::fflush(stdout);
  std::_Exit(0);  // the channels' tasks would keep their threads alive; nothing else is left to release
}

int frames(int port, std::size_t bytes, std::size_t messages) {
  const std::string target = "/bench-frames-" + std::to_string(::getpid()) + "-" + std::to_string(bytes);
  asio::io_context io;
  auto open = [&] {
    auto ws = std::make_unique<Ws>(io);
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws->next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws->handshake("127.0.0.1:" + std::to_string(port), target + "?ticket=t");
    ws->binary(true);
    return ws;
  };
  auto a = open();
  auto b = open();
  beast::flat_buffer buf;
  // Both hear that the other joined.
  b->read(buf);
  buf.consume(buf.size());
  a->read(buf);
  buf.consume(buf.size());

  const std::size_t per_message = chunk_count(bytes);
  const std::size_t total = per_message * messages;
  std::vector<std::uint8_t> frame(kChunkLen + 17, 0x5a);
  frame[0] = kFlagMoreChunks;
  std::thread reader([&] {
    beast::flat_buffer rb;
    for (std::size_t got = 0; got < total;) {
      b->read(rb);
      if (rb.size() == frame.size()) ++got;
      rb.consume(rb.size());
    }
  });
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < total; ++i) a->write(asio::buffer(frame));
  reader.join();
  const double elapsed = seconds_since(t0);
  std::printf("bare websocket frames through the relay, no channel: %.1f MB/s\n", total * kChunkLen / elapsed / 1e6);
  double cpu = 0;
  for (double t : thread_cpu_seconds()) cpu += t;
  std::printf("CPU of this process: %.2f ms per MB of frames\n", cpu * 1e3 / (total * kChunkLen / 1e6));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator set up as the app's start-up sets it.
  pelko::platform::keep_freed_memory_for_reuse();
  const std::string mode = argc > 1 ? argv[1] : "crypto";
  if (mode == "crypto") return crypto(argc > 2 ? std::atof(argv[2]) : 2.0);
  if (mode == "body") return body(argc > 2 ? std::atof(argv[2]) : 3.0);
  if (mode == "channel-local" && argc > 3) {
    return channel(start_local_relay(), static_cast<std::size_t>(std::atoll(argv[2])),
                   static_cast<std::size_t>(std::atoll(argv[3])), argc > 4 ? std::atoi(argv[4]) : 2);
  }
  if (mode == "frames-local" && argc > 3) {
    return frames(start_local_relay(), static_cast<std::size_t>(std::atoll(argv[2])),
                  static_cast<std::size_t>(std::atoll(argv[3])));
  }
  if ((mode == "channel" || mode == "frames") && argc > 4) {
    const int port = std::atoi(argv[2]);
    const auto bytes = static_cast<std::size_t>(std::atoll(argv[3]));
    const auto messages = static_cast<std::size_t>(std::atoll(argv[4]));
    return mode == "channel" ? channel(port, bytes, messages, argc > 5 ? std::atoi(argv[5]) : 2)
                             : frames(port, bytes, messages);
  }
  die("usage: relay_throughput crypto|body [seconds] | channel|frames <port> <bytes> <messages> [threads] | "
      "channel-local <bytes> <messages> [threads] | frames-local <bytes> <messages>");
}
