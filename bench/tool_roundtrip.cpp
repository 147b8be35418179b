// Round trip of one tool call as the agent sees it: an MCP "tools/call" line written to the bridge process
// (`--mcp-bridge`), through its local socket to the seller's bridge server, across the relay as a Noise-encrypted
// tool call, answered on the buyer's side by the real read_file tool and carried all the way back. Prints the
// median and 99th percentile over the calls, beside the round trip of a bare loopback websocket with no relay.
//
//   tool_roundtrip <relay port> <bridge executable> [calls]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bridge/server.hpp"
#include "noise/channel.hpp"
#include "noise/messages.hpp"
#include "workspace/policy.hpp"
#include "workspace/tools/read_tools.hpp"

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

// Waits for the channel to report Secure; anything else first is fatal.
asio::awaitable<void> await_secure(runtime::Receiver<noise::RelayEvent>& events, const char* side) {
  auto ev = co_await events.recv();
  if (!ev || !std::holds_alternative<noise::RelayEvent::Secure>(ev->v)) die(std::string(side) + ": no secure channel");
}

// The seller: each bridge call goes to the buyer as a tool call; each tool result answers the pending call.
asio::awaitable<void> seller_calls(runtime::Receiver<bridge::BridgeCall> calls, runtime::Sender<Json> out,
                                   std::map<std::string, runtime::OneShotSender<bridge::ToolReply>>& pending) {
  std::uint64_t next = 0;
  while (auto call = co_await calls.recv()) {
    const std::string id = "c" + std::to_string(++next);
    pending.emplace(id, std::move(call->reply));
    out.send(noise::msg::tool_call(id, call->tool, std::move(call->args)));
  }
}

asio::awaitable<void> seller_results(runtime::Receiver<noise::RelayEvent> events,
                                     std::map<std::string, runtime::OneShotSender<bridge::ToolReply>>& pending) {
  while (auto ev = co_await events.recv()) {
    auto* m = std::get_if<noise::RelayEvent::Message>(&ev->v);
    if (!m) continue;
    auto read = noise::msg::read_from_buyer(m->value);
    auto* result = read ? std::get_if<noise::msg::ToolResult>(&*read) : nullptr;
    if (!result) continue;
    auto it = pending.find(result->callId);
    if (it == pending.end()) continue;
    it->second.send(bridge::ToolReply{result->ok, std::move(result->content)});
    pending.erase(it);
  }
}

// The buyer: answers every read_file call with the real tool.
asio::awaitable<void> buyer(runtime::Receiver<noise::RelayEvent> events, runtime::Sender<Json> out, fs::path root) {
  workspace::WorkspacePolicy policy(workspace::default_policy_config());
  while (auto ev = co_await events.recv()) {
    auto* m = std::get_if<noise::RelayEvent::Message>(&ev->v);
    if (!m) continue;
    auto read = noise::msg::read_from_seller(m->value);
    auto* call = read ? std::get_if<noise::msg::ToolCall>(&*read) : nullptr;
    if (!call) continue;
    auto outcome = call->tool == "read_file" ? workspace::tools::read_file(root, policy, call->args)
                                             : workspace::ToolOutcome{"unknown tool", {}, false};
    out.send(noise::msg::tool_result(call->callId, outcome.ok, outcome.content));
  }
}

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

// A bare websocket echo on loopback: the same small payload sent and echoed back, no relay, no encryption.
Figures websocket_roundtrip(int calls, std::size_t payload) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread echo([&] {
    asio::io_context sioc;
    asio::ip::tcp::socket sock(sioc);
    acceptor.accept(sock);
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
  });
  beast::websocket::stream<asio::ip::tcp::socket> ws(ioc);
  beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), port});
  beast::get_lowest_layer(ws).set_option(asio::ip::tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/");
  ws.binary(true);
  const std::string message(payload, 'x');
  beast::flat_buffer buf;
  std::vector<double> us;
  for (int i = 0; i < calls + calls / 10; ++i) {
    auto t0 = Clock::now();
    ws.write(asio::buffer(message));
    ws.read(buf);
    buf.consume(buf.size());
    if (i >= calls / 10) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  beast::error_code ec;
  ws.close(beast::websocket::close_code::normal, ec);
  echo.join();
  return summarise(std::move(us));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: tool_roundtrip <relay port> <bridge executable> [calls]");
  const std::string relay = "ws://127.0.0.1:" + std::string(argv[1]) + "/bench-session";
  const std::string exe = argv[2];
  const int calls = argc > 3 ? std::atoi(argv[3]) : 1000;

  // The buyer's project: one small source file.
  const fs::path root = fs::canonical(fs::temp_directory_path()) / ("pelko-rtt-" + std::to_string(::getpid()));
  fs::create_directories(root);
  {
    std::ofstream f(root / "small.txt");
    for (int i = 0; i < 40; ++i) f << "line " << i << " of a small source file\n";
  }

  asio::io_context ioc;
  auto ex = ioc.get_executor();
  const noise::Key32 seller_key = noise::x25519_generate(), buyer_key = noise::x25519_generate();
  const std::vector<std::uint8_t> prologue{'b', 'e', 'n', 'c', 'h'};
  noise::ChannelOptions options;
  options.max_failures = 3;
  auto seller = noise::start_channel(
      ex, {relay, "s", seller_key, *noise::x25519_public(buyer_key), prologue, nullptr, true}, options);
  auto buyer_side = noise::start_channel(
      ex, {relay, "b", buyer_key, *noise::x25519_public(seller_key), prologue, nullptr, false}, options);

  auto [call_tx, call_rx] = runtime::channel<bridge::BridgeCall>();
  auto server = bridge::start_server(ex, std::move(call_tx));
  if (!server) die("bridge server did not start");
  std::map<std::string, runtime::OneShotSender<bridge::ToolReply>> pending;

  asio::co_spawn(
      ex,
      [&]() -> asio::awaitable<void> {
        co_await await_secure(seller.events, "seller");
        co_await await_secure(buyer_side.events, "buyer");
        asio::co_spawn(ex, seller_calls(std::move(call_rx), seller.outgoing, pending), asio::detached);
        asio::co_spawn(ex, seller_results(std::move(seller.events), pending), asio::detached);
        asio::co_spawn(ex, buyer(std::move(buyer_side.events), buyer_side.outgoing, root), asio::detached);
      },
      asio::detached);
  auto work = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });

  Figures tool{};
  std::size_t answer_bytes = 0;
  {
    BridgeProcess agent(exe, *server);
    agent.send({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                            {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}});
    (void)agent.receive();
    agent.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    std::vector<double> us;
    const Json args{{"name", "read_file"}, {"arguments", {{"path", "small.txt"}}}};
    for (int i = 0; i < calls + calls / 10; ++i) {
      Json request{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"}, {"params", args}};
      auto t0 = Clock::now();
      agent.send(request);
      Json reply = agent.receive();
      const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      const Json* result = json::find(reply, "result");
      if (!result || (result->contains("isError") && (*result)["isError"] == true)) {
        die("tool call failed: " + reply.dump());
      }
      answer_bytes = reply.dump().size();
      if (i >= calls / 10) us.push_back(elapsed);
    }
    tool = summarise(std::move(us));
  }
  const Figures raw = websocket_roundtrip(calls, answer_bytes);

  std::printf("tool call  MCP request -> bridge -> relay -> Noise -> read_file -> back, %d calls:\n", calls);
  std::printf("           median %8.0f us    p99 %8.0f us    (answer %zu bytes)\n", tool.median_us, tool.p99_us,
              answer_bytes);
  std::printf("websocket  bare loopback echo of the same size, %d round trips:\n", calls);
  std::printf("           median %8.0f us    p99 %8.0f us\n", raw.median_us, raw.p99_us);

  fs::remove_all(root);
  std::fflush(stdout);
  std::_Exit(0);  // the channels' tasks would keep the runtime alive; nothing else is left to release
}
