/*
 * Tests the bridge server from the app's side of the socket. Fixture starts a server whose calls
 * go into a queue that the test reads; connect opens a raw Unix socket, and hello also sends the
 * server's token. Each accepted call is answered through its reply handle, and the server writes
 * the matching reply line back on that connection. The tests cover the socket's name and modes,
 * the first-line rules, call parsing and dropped replies, stopping, refusing a peer of another
 * user, and the written MCP config file.
 */
#include "bridge/server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <regex>
#include <thread>

#include "bridge/line_io.hpp"
#include "helpers/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace pelko::bridge {
namespace {

using testing::LineFd;
using namespace std::chrono_literals;

// rt is declared first, so it is destroyed last, after the server and queue that use its executor.
struct Fixture {
  runtime::Runtime rt{2, 1};
  runtime::Receiver<BridgeCall> calls;
  BridgeServer server;

  explicit Fixture(ServerOptions options = {}) {
    auto [tx, rx] = runtime::queue<BridgeCall>();
    calls = std::move(rx);
    auto started = start_server(rt.executor(), std::move(tx), options);
    EXPECT_TRUE(started.ok()) << started.error().full();
    server = std::move(*started);
  }
  LineFd connect() { return LineFd(testing::connect_unix(server.pipe_name)); }
  LineFd hello() {
    auto c = connect();
    c.write(R"({"type":"hello","token":")" + server.token + "\"}\n");
    return c;
  }
  BridgeCall next_call() {
    auto call = calls.recv_blocking_for(10s);
    EXPECT_TRUE(call.has_value());
    // On timeout, an empty BridgeCall is returned, so the test goes on and fails at its checks.
    return call ? std::move(*call) : BridgeCall{};
  }
};

TEST(BridgeServer, NameTokenAndPermissions) {
  Fixture a, b;
  // Names and tokens are random hex: 32 digits in the name and 48 in the token, different for each
  // server.
  const std::regex name(".*/pelko-[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(a.server.pipe_name, name)) << a.server.pipe_name;
  EXPECT_TRUE(std::regex_match(a.server.token, std::regex("[0-9a-f]{48}")));
  EXPECT_NE(a.server.pipe_name, b.server.pipe_name);
  EXPECT_NE(a.server.token, b.server.token);
  struct stat st {};
  ASSERT_EQ(::stat(a.server.pipe_name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The socket is owner-only, and so is its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(std::filesystem::path(a.server.pipe_name).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(BridgeServer, HelloRules) {
  // A 300 ms limit for the first line makes the silent case end quickly.
  Fixture f(ServerOptions{std::chrono::milliseconds(300)});
  struct Case {
    const char* name;
    std::string first;  // empty: send nothing
    bool served;
  } cases[] = {
      {"silence past the limit", "", false},
      {"token in other letter case",
       R"({"type":"hello","token":")" +
           [&] {
             std::string t = f.server.token;
             for (auto& c : t) c = static_cast<char>(std::toupper(c));
             return t;
           }() +
           "\"}\n",
       false},
      {"call before hello",
       R"({"type":"call","id":"1","tool":"glob","args":{}})"
       "\n",
       false},
      {"not JSON", "hello\n", false},
      {"any type with the right token", R"({"type":"other","token":")" + f.server.token + "\"}\n", true},
      {"no type with the right token", R"({"token":")" + f.server.token + "\"}\r\n", true},
  };
  // A refused connection gets no line and is closed. An accepted one needs only the right token:
  // the type is not checked, and a CRLF ending is accepted.
  for (const auto& c : cases) {
    auto conn = f.connect();
    ASSERT_GE(conn.fd(), 0) << c.name;
    if (!c.first.empty()) conn.write(c.first);
    if (c.served) {
      conn.write(R"({"type":"hello","token":"again"})"
                 "\n");  // a second hello is skipped
      conn.write(R"({"type":"call","id":"x","tool":"glob","args":{"pattern":"*"}})"
                 "\n");
      auto call = f.next_call();
      EXPECT_EQ(call.id, "x") << c.name;
      call.reply.send(ToolReply{true, "done"});
      EXPECT_EQ(conn.read_line(), R"({"content":"done","id":"x","ok":true})") << c.name;
    } else {
      // No line within 5 s, together with ended(), means the server closed the connection.
      EXPECT_FALSE(conn.read_line(5s)) << c.name;
      EXPECT_TRUE(conn.ended()) << c.name;
    }
  }
}

TEST(BridgeServer, CallsRepliesAndDroppedSlots) {
  Fixture f;
  // The calls below hold a missing id, an unparsable line, a non-string tool with null args, and
  // two well-formed calls. The bad line is skipped, and the rest are queued in order.
  auto conn = f.hello();
  conn.write(R"({"type":"call","tool":"read_file"})"
             "\n");
  conn.write("not json\n");
  conn.write(R"({"type":"call","id":"b","tool":7,"args":null})"
             "\n");
  conn.write(R"({"type":"call","id":"c","tool":"glob","args":{"pattern":"*.ts"}})"
             "\n");
  conn.write(R"({"type":"call","id":"d","tool":"grep","args":{}})"
             "\n");
  auto a = f.next_call();
  auto b = f.next_call();
  auto c = f.next_call();
  auto d = f.next_call();
  // A missing id becomes "", a missing args becomes {}, a non-string tool becomes "", and a null
  // args is kept as null.
  EXPECT_EQ(a.id, "");
  EXPECT_EQ(a.tool, "read_file");
  EXPECT_EQ(a.args, Json::object());
  EXPECT_EQ(b.tool, "");
  EXPECT_TRUE(b.args.is_null());
  EXPECT_EQ(c.args, Json({{"pattern", "*.ts"}}));
  // Answered in reverse order; a dropped slot is answered for the owner.
  d.reply.send(ToolReply{false, "NO_MATCH: nothing"});
  EXPECT_EQ(conn.read_line(), R"({"content":"NO_MATCH: nothing","id":"d","ok":false})");
  c.reply.send(ToolReply{true, "a.ts"});
  EXPECT_EQ(conn.read_line(), R"({"content":"a.ts","id":"c","ok":true})");
  { auto gone = std::move(b); }
  EXPECT_EQ(conn.read_line(), R"({"content":"WORKSPACE_UNAVAILABLE","id":"b","ok":false})");
  a.reply.send(ToolReply{true, "x"});
  EXPECT_EQ(conn.read_line(), R"({"content":"x","id":"","ok":true})");

  // With the owner's queue gone, calls are answered at once.
  f.calls.close();
  conn.write(R"({"type":"call","id":"late","tool":"glob","args":{}})"
             "\n");
  EXPECT_EQ(conn.read_line(), R"({"content":"WORKSPACE_UNAVAILABLE","id":"late","ok":false})");
}

TEST(BridgeServer, StopEndsAcceptingButServedConnectionsGoOn) {
  Fixture f;
  auto conn = f.hello();
  // One answered call first: the connection is being served (not waiting in the listen queue) before the stop.
  conn.write(R"({"type":"call","id":"0","tool":"glob","args":{}})"
             "\n");
  f.next_call().reply.send(ToolReply{true, "served"});
  EXPECT_EQ(conn.read_line(), R"({"content":"served","id":"0","ok":true})");
  // Stopping removes the socket file; the loop waits up to about 1 s for that.
  f.server.stop.send(StopSignal{});
  for (int i = 0; i < 100 && std::filesystem::exists(f.server.pipe_name); ++i) std::this_thread::sleep_for(10ms);
  // New connections fail, while the one already served keeps working below.
  EXPECT_LT(testing::connect_unix(f.server.pipe_name), 0);
  conn.write(R"({"type":"call","id":"1","tool":"glob","args":{}})"
             "\n");
  f.next_call().reply.send(ToolReply{true, "still here"});
  EXPECT_EQ(conn.read_line(), R"({"content":"still here","id":"1","ok":true})");
}

TEST(BridgeServer, PeerOfAnotherUserIsRefused) {
  // Switching to another user needs root; otherwise the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A runtime folder of this test's own, so that opening it up disturbs no other test.
  testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0711);
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old_runtime ? std::optional<std::string>(old_runtime) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  Fixture f;
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  // Open the folder and the socket so that only the peer check stands in the way.
  const auto dir = std::filesystem::path(f.server.pipe_name).parent_path();
  ::chmod(dir.c_str(), 0711);
  ::chmod(f.server.pipe_name.c_str(), 0666);
  const std::string hello = R"({"type":"hello","token":")" + f.server.token + "\"}\n" +
                            R"({"type":"call","id":"1","tool":"glob","args":{}})"
                            "\n";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child takes on another user and group; exit 3 means it could not.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = testing::connect_unix(f.server.pipe_name);
    if (fd < 0) ::_exit(4);
    (void)!::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);  // the server may already have closed
    char c;
    // The connection is expected to end without any data: 0 or an error, never a byte.
    const ssize_t n = ::read(fd, &c, 1);  // the server closes without a word
    ::_exit(n <= 0 ? 0 : 5);              // closed, or reset with the unread hello
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ::chmod(dir.c_str(), 0700);
  // Exit status 0 from the child means the connection was refused after it was accepted.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The call sent after the hello never reaches the queue.
  EXPECT_FALSE(f.calls.recv_blocking_for(200ms).has_value());
}

// Checks where the command comes from: the PELKO_BRIDGE_EXE value if set, even when empty, or else
// the running executable. The file is written as indented JSON with sorted keys and mode 0600.
TEST(BridgeServer, McpConfigFile) {
  Fixture f;
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::string command;
  } cases[] = {
      {"set", "/opt/pelko/pelko", "/opt/pelko/pelko"},
      {"empty", "", ""},
      {"unset", std::nullopt, std::filesystem::read_symlink("/proc/self/exe").string()},
  };
  const char* old = std::getenv("PELKO_BRIDGE_EXE");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const auto& c : cases) {
    if (c.env) ::setenv("PELKO_BRIDGE_EXE", c.env->c_str(), 1);
    else ::unsetenv("PELKO_BRIDGE_EXE");
    auto path = write_mcp_config(dir.path(), f.server);
    ASSERT_TRUE(path.ok()) << c.name;
    EXPECT_EQ(*path, dir / "pelko-mcp.json");
    const std::string expected =
        "{\n  \"mcpServers\": {\n    \"ws\": {\n      \"args\": [\n        \"--mcp-bridge\",\n"
        "        \"" +
        f.server.pipe_name + "\",\n        \"" + f.server.token + "\"\n      ],\n      \"command\": \"" + c.command +
        "\",\n      \"type\": \"stdio\"\n    }\n  }\n}";
    EXPECT_EQ(testing::read_file(*path), expected) << c.name;
    struct stat st {};
    ::stat(path->c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  if (saved) ::setenv("PELKO_BRIDGE_EXE", saved->c_str(), 1);
  else ::unsetenv("PELKO_BRIDGE_EXE");
  // Writing into a folder that does not exist fails.
  EXPECT_FALSE(write_mcp_config(dir / "absent", f.server).ok());
}

}  // namespace
}  // namespace pelko::bridge
