// Round trip of one tool call as the agent sees it: an MCP "tools/call" line written to the bridge process
// (`--mcp-bridge`), through its local socket to the seller's bridge server and the seller session engine's own
// loop (the session a rental runs, without the start-up checks that need a signed descriptor), across the relay as
// a Noise-encrypted tool call, answered on the buyer's side by the buyer session's own handler (the session task the
// app runs, on a runtime like the app's, with its page events going to a stand-in of the window's main loop) running
// the real read_file tool, and carried all the way back. Prints the median and 99th percentile over the calls, beside
// the round trip of a bare loopback websocket with no relay and a ring of threads that wake one another as many
// times as a call does, with no work: what the wake-ups alone cost on this machine.
//
// Beside the times, the CPU each call costs (from the kernel's per-thread accounting, over the timed calls only) in
// each process and group of threads on the path, and their context switches per call: figures that a busy machine
// changes far less than the times.
//
//   tool_roundtrip <relay port> <bridge executable> [calls] [relay pid]
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/server.hpp"
#include "noise/channel.hpp"
#include "noise/messages.hpp"
#include "platform/this_process.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "seller/session_state.hpp"
#include "workspace/policy.hpp"
#include "workspace/session.hpp"
#include "workspace/session_start.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using namespace pelko;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tool_roundtrip: %s\n", what.c_str());
  std::exit(1);
}

// The window's side of the page events: each event becomes the script the window runs and is handed to the main
// loop's thread, as the desktop's window does (the script is then dropped instead of run).
class PageStandIn final : public lib::AppHandle {
 public:
  PageStandIn()
      : work_(asio::make_work_guard(main_loop_)), thread_([this] {
          pthread_setname_np(pthread_self(), "bench-page");
          main_loop_.run();
        }) {}
  ~PageStandIn() override {
    work_.reset();
    thread_.join();
  }
  void emit_text(std::string_view event, std::string payload_json) override {
    std::string script = "window.__PELKO_EMIT__ && window.__PELKO_EMIT__(" + json::dump(Json(std::string(event))) +
                         "," + json::dump(Json(std::move(payload_json))) + ");";
    asio::post(main_loop_, [this, script = std::move(script)] { delivered_ += script.size(); });
  }

 private:
  asio::io_context main_loop_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::size_t delivered_ = 0;
  std::thread thread_;
};

// The agent's side: the bridge process with its standard input and output on pipes.
struct BridgeProcess {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;

  BridgeProcess(const std::string& exe, const bridge::BridgeServer& server) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) die("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[1]);
      ::close(from[0]);
      ::execl(exe.c_str(), exe.c_str(), "--mcp-bridge", server.pipe_name.c_str(), server.token.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = ::fdopen(from[0], "r");
  }
  ~BridgeProcess() {
    ::close(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(out);
  }

  void send(const Json& line) {
    std::string text = line.dump() + "\n";
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(in, text.data() + done, text.size() - done);
      if (n <= 0) die("bridge process: write failed");
      done += static_cast<std::size_t>(n);
    }
  }
  Json receive() {
    std::string line;
    int c;
    while ((c = std::fgetc(out)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF) die("bridge process: ended");
    return Json::parse(line);
  }
};

struct Figures {
  double median_us;
  double p99_us;
};

Figures summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// A bare websocket echo on loopback: a payload sent and echoed back, no relay, no encryption.
class Echo {
 public:
  Echo() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}), ws_(ioc_) {
    const auto port = acceptor_.local_endpoint().port();
    std::thread([this] {
      pthread_setname_np(pthread_self(), "bench-echo");
      asio::io_context sioc;
      asio::ip::tcp::socket sock(sioc);
      acceptor_.accept(sock);
      sock.set_option(asio::ip::tcp::no_delay(true));
      beast::websocket::stream<asio::ip::tcp::socket> ws(std::move(sock));
      ws.accept();
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.binary(true);
      for (;;) {
        ws.read(buf, ec);
        if (ec) break;
        ws.write(buf.data(), ec);
        buf.consume(buf.size());
        if (ec) break;
      }
    }).detach();
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    beast::get_lowest_layer(ws_).set_option(asio::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/");
    ws_.binary(true);
  }
  // One round trip in microseconds.
  double once(const std::string& message) {
    auto t0 = Clock::now();
    ws_.write(asio::buffer(message));
    ws_.read(buf_);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (buf_.size() != message.size()) die("websocket echo: wrong size");
    buf_.consume(buf_.size());
    return us;
  }

 private:
  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_;
  beast::websocket::stream<asio::ip::tcp::socket> ws_;
  beast::flat_buffer buf_;
};

// The threads and processes a call wakes one after the other, each waiting for what the one before hands it: the
// driver -> the bridge process -> the seller's loop -> the relay -> the buyer's reactor thread -> the blocking pool
// thread running the tool -> a task thread writing the answer -> the relay -> the seller's loop -> the bridge process
// -> the driver.
constexpr int kHandOvers = 10;

// A ring of threads passing one byte over pipes, each blocked in a read until the byte comes: kHandOvers wake-ups
// per round trip (the caller's included) and no other work.
class WakeRing {
 public:
  explicit WakeRing(int hand_overs) : pipes_(static_cast<std::size_t>(hand_overs)) {
    for (auto& p : pipes_)
      if (::pipe(p.data()) != 0) die("pipe");
    for (std::size_t i = 1; i < pipes_.size(); ++i) {
      threads_.emplace_back([from = pipes_[i - 1][0], to = pipes_[i][1]] {
        pthread_setname_np(pthread_self(), "bench-ring");
        char byte;
        while (::read(from, &byte, 1) == 1)
          if (::write(to, &byte, 1) != 1) break;
        ::close(to);
      });
    }
  }
  ~WakeRing() {
    ::close(pipes_.front()[1]);  // each thread sees the end and closes the next pipe
    for (auto& t : threads_) t.join();
  }
  // One round trip in microseconds.
  double once() {
    char byte = 'x';
    auto t0 = Clock::now();
    if (::write(pipes_.front()[1], &byte, 1) != 1 || ::read(pipes_.back()[0], &byte, 1) != 1) die("ring: broken");
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }

 private:
  std::vector<std::array<int, 2>> pipes_;
  std::vector<std::thread> threads_;
};

// What one thread has used so far: CPU time (nanoseconds on a core) and context switches.
struct ThreadUse {
  std::string name;
  double cpu_ns = 0;
  double switches = 0;
};

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double field_after(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
}

// Every thread of a process, by thread id.
std::map<long, ThreadUse> threads_of(pid_t pid) {
  std::map<long, ThreadUse> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = dir + "/" + e->d_name;
    ThreadUse use;
    use.name = read_text(task + "/comm");
    if (!use.name.empty() && use.name.back() == '\n') use.name.pop_back();
    use.cpu_ns = std::atof(read_text(task + "/schedstat").c_str());
    const std::string status = read_text(task + "/status");
    use.switches =
        field_after(status, "\nvoluntary_ctxt_switches:") + field_after(status, "nonvoluntary_ctxt_switches:");
    out.emplace(std::atol(e->d_name), std::move(use));
  }
  ::closedir(d);
  return out;
}

// The CPU and context switches of the call's path, summed over the timed blocks of calls, by process and group of
// threads (the echo's and the ring's threads, idle meanwhile, left out).
class PathUse {
 public:
  PathUse(pid_t bridge, pid_t relay) : bridge_(bridge), relay_(relay) {}

  void start() { before_ = snapshot(); }
  void stop(std::size_t calls) {
    for (const auto& [group, use] : snapshot()) {
      auto& sum = total_[group];
      const auto it = before_.find(group);
      sum.cpu_ns += use.cpu_ns - (it == before_.end() ? 0 : it->second.cpu_ns);
      sum.switches += use.switches - (it == before_.end() ? 0 : it->second.switches);
    }
    calls_ += calls;
  }

  void print() const {
    if (calls_ == 0) return;
    std::printf(
        "cpu        per call over %zu timed calls (kernel accounting per thread; busy machines change it little):\n",
        calls_);
    double ours = 0, ours_switches = 0;
    for (const auto& [group, use] : total_) {
      std::printf("           %-44s %7.0f us cpu  %5.1f context switches\n", group.c_str(), use.cpu_ns / 1e3 / calls_,
                  use.switches / calls_);
      if (group.rfind("relay", 0) != 0) {
        ours += use.cpu_ns;
        ours_switches += use.switches;
      }
    }
    std::printf("           %-44s %7.0f us cpu  %5.1f context switches\n", "all but the relay", ours / 1e3 / calls_,
                ours_switches / calls_);
  }

 private:
  std::map<std::string, ThreadUse> snapshot() const {
    std::map<std::string, ThreadUse> groups;
    const pid_t self = ::getpid();
    for (const auto& [tid, use] : threads_of(self)) {
      std::string group;
      if (tid == self) group = "agent (the driver's thread)";
      else if (use.name == "bench-seller") group = "seller loop (its thread: bridge server, channel)";
      else if (use.name.rfind("pelko-task-", 0) == 0) group = "buyer task threads";
      else if (use.name == "bench-page") group = "buyer window's main loop (stand-in)";
      else if (use.name == "bench-echo" || use.name == "bench-ring") continue;
      else group = "buyer blocking pool (and other threads)";
      add(groups[group], use);
    }
    for (const auto& [tid, use] : threads_of(bridge_)) add(groups["bridge process"], use);
    if (relay_ > 0)
      for (const auto& [tid, use] : threads_of(relay_)) add(groups["relay (the Node test fixture)"], use);
    return groups;
  }
  static void add(ThreadUse& sum, const ThreadUse& use) {
    sum.cpu_ns += use.cpu_ns;
    sum.switches += use.switches;
  }

  pid_t bridge_, relay_;
  std::map<std::string, ThreadUse> before_, total_;
  std::size_t calls_ = 0;
};

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c + " on " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: tool_roundtrip <relay port> <bridge executable> [calls]");
  const std::string relay = "ws://127.0.0.1:" + std::string(argv[1]) + "/bench-session";
  const std::string exe = argv[2];
  const int calls = argc > 3 ? std::atoi(argv[3]) : 1000;
  const pid_t relay_pid = argc > 4 ? static_cast<pid_t>(std::atol(argv[4])) : 0;
  platform::keep_freed_memory_for_reuse();  // as the app's start-up does

  // The buyer's project: one small source file.
  const fs::path root = fs::canonical(fs::temp_directory_path()) / ("pelko-rtt-" + std::to_string(::getpid()));
  fs::create_directories(root);
  {
    std::ofstream f(root / "small.txt");
    for (int i = 0; i < 40; ++i) f << "line " << i << " of a small source file\n";
  }

  // The two apps as on two machines: the seller's loop on a thread of its own, the buyer on a runtime like the app's
  // (a task thread per core and the blocking pool).
  asio::io_context seller_io;
  runtime::Runtime buyer_runtime;
  auto ex = seller_io.get_executor();
  const noise::Key32 seller_key = noise::x25519_generate(), buyer_key = noise::x25519_generate();
  const std::vector<std::uint8_t> prologue{'b', 'e', 'n', 'c', 'h'};
  noise::ChannelOptions options;
  options.max_failures = 3;
  auto seller_side = noise::start_channel(
      ex, {relay, "s", seller_key, *noise::x25519_public(buyer_key), prologue, nullptr, false}, options);
  auto buyer_side = noise::start_channel(
      buyer_runtime.executor(), {relay, "b", buyer_key, *noise::x25519_public(seller_key), prologue, nullptr, true},
      options);

  auto [call_tx, call_rx] = runtime::queue<bridge::BridgeCall>();
  auto server = bridge::start_server(ex, std::move(call_tx));
  if (!server) die("bridge server did not start");

  // The seller's session as its engine keeps it, fed through one inbox as the engine feeds it.
  seller::Session session;
  session.app = std::make_shared<lib::NullAppHandle>();
  auto [frames_tx, frames_rx] = runtime::queue<Json>();
  session.gateway.frames = std::move(frames_tx);
  session.session_id = "bench";
  session.bridge = *server;
  session.relay_out = seller_side.outgoing;
  session.relay_close = seller_side.close;
  auto [inbox_tx, inbox] = runtime::queue<seller::SessionInput>();
  runtime::pump(
      ex, std::move(seller_side.events), inbox_tx,
      [](noise::RelayEvent e) { return seller::SessionInput(seller::FromRelay{std::move(e)}); },
      seller::SessionInput(seller::RelayEnded{}));
  runtime::pump(
      ex, std::move(call_rx), inbox_tx,
      [](bridge::BridgeCall c) { return seller::SessionInput(seller::FromBridge{std::move(c)}); },
      seller::SessionInput(seller::BridgeEnded{}));
  inbox_tx = {};
  asio::co_spawn(
      ex, [&]() -> asio::awaitable<void> { (void)co_await seller::run_loop(session, std::move(inbox)); },
      asio::detached);
  auto buyer_session = std::make_shared<workspace::BuyerSession>(workspace::default_policy_config());
  buyer_session->app = std::make_shared<PageStandIn>();
  buyer_session->order_id = "bench";
  buyer_session->session_id = "bench";
  buyer_session->root = root.native();
  buyer_session->canonical_root = root;
  buyer_session->relay_out = buyer_side.outgoing;
  buyer_session->relay_close = [close = buyer_side.close] { close.send(noise::CloseSignal{}); };
  workspace::spawn_session_task(buyer_runtime.executor(), std::nullopt, std::move(buyer_side.events), buyer_session);
  auto seller_work = asio::make_work_guard(seller_io);
  std::thread seller_thread([&] {
    pthread_setname_np(pthread_self(), "bench-seller");
    seller_io.run();
  });
  seller_thread.detach();

  // Blocks of tool calls, of bare echoes and of rounds of the ring take turns (A B C A B C ...), so all see the same
  // machine; every answer must be the same file's text.
  std::printf("load average: %s\n", load_average().c_str());
  constexpr int kBlock = 50;
  Echo echo;
  WakeRing ring(kHandOvers);
  std::vector<double> tool_us, echo_us, ring_us;
  std::size_t answer_bytes = 0;
  std::string first_answer;
  std::optional<PathUse> use;
  {
    BridgeProcess agent(exe, *server);
    use.emplace(agent.pid, relay_pid);
    agent.send({{"jsonrpc", "2.0"},
                {"id", 0},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", "2025-06-18"},
                  {"capabilities", Json::object()},
                  {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}});
    (void)agent.receive();
    agent.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    const Json args{{"name", "read_file"}, {"arguments", {{"path", "small.txt"}}}};
    const int warm_up = calls / 10;
    for (int i = 0; i < calls + warm_up;) {
      const int block_start = i;
      if (block_start >= warm_up) use->start();
      for (int k = 0; k < kBlock && i < calls + warm_up; ++k, ++i) {
        Json request{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"}, {"params", args}};
        auto t0 = Clock::now();
        agent.send(request);
        Json reply = agent.receive();
        const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        const Json* result = json::find(reply, "result");
        if (!result || (result->contains("isError") && (*result)["isError"] == true)) {
          die("tool call failed: " + reply.dump());
        }
        const std::string answer = json::dump(*result);
        if (first_answer.empty()) first_answer = answer;
        if (answer != first_answer) die("tool call answered differently: " + answer);
        answer_bytes = reply.dump().size();
        if (i >= warm_up) tool_us.push_back(elapsed);
      }
      if (block_start >= warm_up) use->stop(static_cast<std::size_t>(i - block_start));
      const std::string message(answer_bytes, 'x');
      for (int k = 0; k < kBlock; ++k) {
        const double us = echo.once(message);
        if (i > warm_up) echo_us.push_back(us);
      }
      for (int k = 0; k < kBlock; ++k) {
        const double us = ring.once();
        if (i > warm_up) ring_us.push_back(us);
      }
    }
  }
  const Figures tool = summarise(tool_us);
  const Figures raw = summarise(echo_us);
  const Figures wakes = summarise(ring_us);

  std::printf(
      "tool call  MCP request -> bridge -> seller session loop -> relay -> Noise -> buyer session -> read_file -> "
      "back, "
      "%zu calls:\n",
      tool_us.size());
  std::printf("           median %8.0f us    p99 %8.0f us    (answer %zu bytes)\n", tool.median_us, tool.p99_us,
              answer_bytes);
  std::printf("websocket  bare loopback echo of the same size, %zu round trips (interleaved in blocks of %d):\n",
              echo_us.size(), kBlock);
  std::printf("           median %8.0f us    p99 %8.0f us\n", raw.median_us, raw.p99_us);
  std::printf(
      "wake-ups   the driver and %d threads passing one byte round over pipes, no work (a call's %d hand-overs\n"
      "           between threads and processes), %zu round trips (interleaved in blocks of %d):\n",
      kHandOvers - 1, kHandOvers, ring_us.size(), kBlock);
  std::printf("           median %8.0f us    p99 %8.0f us    (the tool call's median %.2fx, p99 %.2fx the ring's)\n",
              wakes.median_us, wakes.p99_us, tool.median_us / wakes.median_us, tool.p99_us / wakes.p99_us);
  use->print();
  std::printf("goal: p99 < 2000 us and median < 1000 us: %s (p99 %.2fx, median %.2fx the goal)\n",
              tool.p99_us < 2000 && tool.median_us < 1000 ? "met" : "NOT MET", tool.p99_us / 2000,
              tool.median_us / 1000);
  std::printf("load average: %s\n", load_average().c_str());

  fs::remove_all(root);
  std::fflush(stdout);
  std::_Exit(0);  // the channels' tasks would keep the runtime alive; nothing else is left to release
}
