/*
 * Tests the MCP bridge from both of its ends. Most tests spawn the app executable in bridge mode
 * with piped standard streams (Bridge) and play the seller app's end of the Unix socket
 * (RawServer). Each test first accepts the bridge's connection and reads its hello line; only then
 * does it exchange lines. Requests written to the bridge's standard input are either answered
 * there directly or forwarded over the socket as call frames. The socket replies are mapped back
 * to JSON-RPC answers. The last test calls run() in a thread over plain pipes so that it can set a
 * short call limit.
 */
#include "bridge/client.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <regex>
#include <thread>

#include "bridge/line_io.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/temp_dir.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"
#include "support/json.hpp"

namespace pelko::bridge {
namespace {

using testing::LineFd;
using namespace std::chrono_literals;

// The same binary serves as the bridge when it is given --mcp-bridge as its first argument.
const char* const kExe = pelko::testing::app_exe();

// Plays the seller app's end of the socket, line by line.
class RawServer {
 public:
  RawServer() {
    // dir_ is declared before path_, so the temporary folder exists before the path is taken from
    // it; the socket goes away with the folder.
    path_ = (dir_ / "s").string();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and the copy stops one byte short, so sun_path always ends in a zero byte; a
    // longer path is cut off.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~RawServer() { ::close(fd_); }
  const std::string& path() const { return path_; }
  LineFd accept() {
    pollfd p{fd_, POLLIN, 0};
    // Waits up to 10 s for the bridge to connect before accepting.
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    return LineFd(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  testing::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// The bridge process started as an agent would start it.
struct Bridge {
  runtime::Runtime rt{1, 1};
  platform::Child child;
  LineFd in, out, err;

  explicit Bridge(std::vector<std::string> args) {
    platform::Command cmd;
    cmd.program = kExe;
    cmd.args = std::move(args);
    cmd.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
    cmd.stdin_mode = cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Pipe;
    auto started = platform::Child::spawn(rt.executor(), std::move(cmd));
    EXPECT_TRUE(started.ok());
    child = std::move(*started);
    in = LineFd(child.take_stdin()->release());
    out = LineFd(child.take_stdout()->release());
    err = LineFd(child.take_stderr()->release());
  }
  void send(const std::string& line) { in.write(line + "\n"); }
  // Polls every 10 ms, 500 times, so it waits about 5 s; -1 means the child was still running.
  int exit_code() {
    for (int i = 0; i < 500; ++i) {
      if (auto s = child.try_wait()) return s->as_code();
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
};

TEST(BridgeProcess, AnswersLocallyAndIgnoresWhatItShould) {
  RawServer server;
  Bridge bridge({"--mcp-bridge", server.path(), "tok"});
  auto app = server.accept();
  // The hello carries the token given on the command line; keys come out in sorted order, as in
  // every dumped line here.
  EXPECT_EQ(app.read_line(), R"({"token":"tok","type":"hello"})");
  struct Case {
    const char* request;
    // A case with no answer writes nothing, so any stray line would appear as a mismatch at the
    // next read_line.
    const char* response;  // nullptr: no answer
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a","method":"initialize","params":{"protocolVersion":"x"}})",
       R"({"id":"a","jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"x","serverInfo":{"name":"pelko-workspace","version":"1.0.3"}}})"},
      {R"({"id":2,"method":"initialize","params":{"protocolVersion":3}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-06-18","serverInfo":{"name":"pelko-workspace","version":"1.0.3"}}})"},
      {R"({"id":3,"method":"initialize"})",
       R"({"id":3,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-06-18","serverInfo":{"name":"pelko-workspace","version":"1.0.3"}}})"},
      {R"({"id":4,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"method":"notifications/initialized"})", nullptr},
      {R"({"id":5,"method":"ping")", nullptr},
      {R"([1,2])", nullptr},
      {R"({"id":6,"method":"ping"})"
       "\r",
       R"({"id":6,"jsonrpc":"2.0","result":{}})"},
  };
  // The cases cover the following: a ping without an id is answered with a null id. A string
  // protocolVersion is echoed back, while a missing or non-string one gets the default. An unknown
  // method gets -32601. Notifications, unparsable lines and non-object JSON get no answer. A
  // trailing carriage return is ignored.
  for (const auto& c : cases) {
    bridge.send(c.request);
    if (c.response) {
      EXPECT_EQ(bridge.out.read_line(), c.response) << c.request;
    }
  }
  bridge.send(R"({"id":9,"method":"tools/list"})");
  auto list = json::parse(bridge.out.read_line().value_or(""));
  ASSERT_TRUE(list.ok());
  // All 11 catalogue tools are listed, and the id is echoed.
  EXPECT_EQ((*list)["result"]["tools"].size(), 11u);
  EXPECT_EQ((*list)["id"], 9);
  // End of input on standard input ends the bridge with status 0.
  bridge.in.close();
  EXPECT_EQ(bridge.exit_code(), 0);
}

TEST(BridgeProcess, ToolCallsGoThroughTheSocketAndComeBackInAnyOrder) {
  RawServer server;
  Bridge bridge({"--mcp-bridge", server.path(), "tok"});
  auto app = server.accept();
  app.read_line();
  bridge.send(R"({"id":1,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"a.txt"}}})");
  bridge.send(R"({"id":2,"method":"tools/call"})");
  bridge.send(R"({"id":3,"method":"tools/call","params":{"name":"glob","arguments":{"pattern":"*"}}})");
  bridge.send(R"({"id":4,"method":"tools/call","params":{"name":"glob","arguments":{}}})");
  std::vector<Json> frames;
  // Even the call with no params is forwarded, so four frames arrive in the order they were sent.
  for (int i = 0; i < 4; ++i) frames.push_back(json::parse(app.read_line().value_or("")).value_or(Json()));
  // Each frame gets its own version-4 UUID as its socket id, in place of the agent's JSON-RPC id.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& f : frames) EXPECT_TRUE(std::regex_match(f["id"].get<std::string>(), uuid));
  EXPECT_EQ(frames[0]["args"], Json({{"path", "a.txt"}}));
  EXPECT_EQ(frames[0]["tool"], "read_file");
  // Without params, the tool is null and args is an empty object; the app, not the bridge, decides
  // the outcome.
  EXPECT_EQ(json::dump(frames[1]),
            R"({"args":{},"id":")" + frames[1]["id"].get<std::string>() + R"(","tool":null,"type":"call"})");
  auto reply = [&](const Json& frame, const std::string& rest) {
    app.write(R"({"id":")" + frame["id"].get<std::string>() + "\"" + rest + "}\n");
  };
  // An unparsable line and a reply for an unknown id are skipped without ending the connection.
  app.write("garbage\n");
  app.write(R"({"id":"unknown","ok":true,"content":"x"})"
            "\n");
  // "ok" given as the string "true" is not taken as success: the answer comes back with isError
  // true.
  reply(frames[3], R"(,"ok":"true","content":"text ok")");
  reply(frames[2], R"(,"ok":true,"content":"a.txt")");
  reply(frames[1], R"(,"content":"UNKNOWN_TOOL")");
  // Non-string content becomes empty text, as the id 1 answer shows.
  reply(frames[0], R"(,"ok":true,"content":5)");
  // Answers follow the order of the app's replies (4, 3, 2, 1), each carrying its original
  // JSON-RPC id.
  EXPECT_EQ(bridge.out.read_line(),
            R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"text ok","type":"text"}],"isError":true}})");
  EXPECT_EQ(bridge.out.read_line(),
            R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"a.txt","type":"text"}],"isError":false}})");
  EXPECT_EQ(bridge.out.read_line(),
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"UNKNOWN_TOOL","type":"text"}],"isError":true}})");
  EXPECT_EQ(bridge.out.read_line(),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"","type":"text"}],"isError":false}})");

  // The app closing the socket ends the process at once, waiting calls unanswered.
  bridge.send(R"({"id":10,"method":"tools/call","params":{"name":"glob","arguments":{}}})");
  // The call is forwarded before the socket closes, so it is still pending when the bridge exits.
  app.read_line();
  app.close();
  EXPECT_EQ(bridge.exit_code(), 0);
  // Nothing is written for the pending id 10.
  EXPECT_FALSE(bridge.out.read_line(1s));
}

// The agent's MCP client drops its server when an answer line passes its bound: a result that would make one is
// answered as a failure that says why, counted as written (escapes included), and the bridge serves on.
TEST(BridgeProcess, AnAnswerTooLargeForTheAgentFailsWithItsReason) {
  // The answer line is bounded by kMaxAnswerLine, newline included.
  RawServer server;
  Bridge bridge({"--mcp-bridge", server.path(), "tok"});
  auto app = server.accept();
  app.read_line();
  // The empty-text answer is 89 characters, plus 1 for the newline, so around is 90. Text of
  // kMaxAnswerLine - 90 plain bytes then gives a line of exactly kMaxAnswerLine.
  const std::size_t around =
      std::string(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"","type":"text"}],"isError":false}})")
          .size() +
      1;
  struct Case {
    const char* name;
    std::string text;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"8 MB", std::string(8u << 20, 'a'), true},
      {"the answer line at the bound", std::string(kMaxAnswerLine - around, 'b'), true},
      {"one byte more", std::string(kMaxAnswerLine - around + 1, 'c'), false},
      {"16 MB", std::string(16u << 20, 'd'), false},
      {"escapes count as written", std::string(kMaxAnswerLine / 6 + 1, '\x01'), false},
      {"small after the large ones", "ok", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.send(R"({"id":1,"method":"tools/call","params":{"name":"read_file","arguments":{}}})");
    // The same JSON-RPC id 1 is reused each time; the socket frame's own id links the reply.
    const Json frame = json::parse(app.read_line().value_or("")).value_or(Json());
    ASSERT_TRUE(app.write(json::dump(Json{{"id", frame["id"]}, {"ok", true}, {"content", c.text}}) + "\n"));
    const auto line = bridge.out.read_line(60s);
    ASSERT_TRUE(line) << "no answer";
    // Every answer fits within the bound, whether or not it failed.
    EXPECT_LE(line->size() + 1, kMaxAnswerLine);
    const Json answer = json::parse(*line).value_or(Json());
    const Json& text = answer["result"]["content"][0]["text"];
    if (c.whole) {
      EXPECT_EQ(answer["result"]["isError"], false);
      EXPECT_TRUE(text == c.text) << "the result did not arrive whole";
    } else {
      EXPECT_EQ(answer["result"]["isError"], true);
      EXPECT_EQ(text, too_large_text(c.text.size()));
    }
  }
  // The message gives the raw byte count of the result.
  EXPECT_EQ(too_large_text(16777216),
            "TOO_LARGE: the tool's result is 16777216 bytes, more than an agent can receive in one answer (about 10 "
            "MB); ask for a smaller part");
}

TEST(BridgeProcess, ExitStatuses) {
  {
    // Without a socket path, connecting fails, and the bridge exits 1 with one error line on
    // standard error.
    Bridge bridge({"--mcp-bridge"});
    EXPECT_EQ(bridge.exit_code(), 1);
    EXPECT_EQ(bridge.err.read_line(), "pelko bridge error: connect to Pelko seller agent: No such file or directory");
  }
  {
    RawServer server;
    Bridge bridge({"--mcp-bridge", server.path(), "tok"});
    auto app = server.accept();
    EXPECT_TRUE(app.read_line());
    bridge.in.close();
    EXPECT_EQ(bridge.exit_code(), 0);
  }
  {
    RawServer server;
    Bridge bridge({"--mcp-bridge", server.path(), "tok"});
    auto app = server.accept();
    // These bytes are not valid UTF-8; reading them ends the bridge with status 1 and a read
    // error.
    bridge.in.write("\xff\xfe\n");
    EXPECT_EQ(bridge.exit_code(), 1);
    EXPECT_NE(bridge.err.read_line().value_or("").find("pelko bridge error: read standard input"), std::string::npos);
  }
}

// Runs the bridge loop in-process over pipes, with a 200 ms call limit, so that a silent app can
// be timed out quickly.
TEST(BridgeProcess, UnansweredCallTimesOut) {
  RawServer server;
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::thread serving([&] {
    ClientOptions options;
    options.in_fd = in[0];
    options.out_fd = out[1];
    options.call_limit = 200ms;
    options.on_socket_closed = [] {};
    EXPECT_TRUE(run(server.path(), "tok", options).ok());
  });
  auto app = server.accept();
  app.read_line();
  // The test owns the other ends; the bridge's ends are closed by the test after run returns.
  LineFd to_bridge(in[1]), from_bridge(out[0]);
  to_bridge.write(R"({"id":1,"method":"tools/call","params":{"name":"glob","arguments":{}}})"
                  "\n");
  // The app reads the forwarded call but does not reply before the limit.
  auto frame = json::parse(app.read_line().value_or("")).value_or(Json());
  EXPECT_EQ(
      from_bridge.read_line(),
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"WORKSPACE_UNAVAILABLE: the user's workspace did not respond in time.","type":"text"}],"isError":true}})");
  // The reply arrives after the timeout answer has already been sent.
  app.write(R"({"id":")" + frame["id"].get<std::string>() +
            R"(","ok":true,"content":"late"})"
            "\n");
  to_bridge.write(R"({"id":2,"method":"ping"})"
                  "\n");
  EXPECT_EQ(from_bridge.read_line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");  // the late reply was dropped
  // End of input makes run return, so the thread can be joined.
  to_bridge.close();
  serving.join();
  ::close(in[0]);
  ::close(out[1]);
}

}  // namespace
}  // namespace pelko::bridge
