/*
 * Tests the helpers that launch an agent process: the environment allow-list, command_for,
 * codex::quote_value, killing a child held in a shared slot, and a timed stdin write. EnvGuard
 * changes real process variables and restores them when the test ends, because apply_env_allowlist
 * reads the current environment. kill_child and the timed write are coroutines, run to completion
 * through run_on on a small runtime.
 */
#include "cli/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "helpers/async.hpp"
#include "runtime/runtime.hpp"

namespace pelko::cli {
namespace {

using pelko::testing::run_on;

// Sets variables for the test's life and puts the old values back.
class EnvGuard {
 public:
  void set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  // Restoring in reverse order means that when one name is set twice, the value from before the
  // first set is the one left in place.
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AgentProcess, EnvironmentAllowList) {
  EnvGuard env;
  env.set("Path", "/x");
  env.set("TEMP", "/windows");
  env.set("TMPDIR", "/t");
  env.set("TmpDir", "/wrong-case");
  env.set("PELKO_UNLISTED", "1");
  env.set("CI", "0");
  env.set("no_proxy", "lower");
  env.set("HOME", "/home/seller");
  env.set("LC_TIME", "vi_VN.UTF-8");
  env.set("XDG_CONFIG_HOME", "/cfg");
  env.set("SSL_CERT_FILE", "/certs.pem");
  env.set("DISPLAY", ":0");
  runtime::Runtime rt(2, 1);
  auto cmd = command_for("/usr/bin/env");
  cmd.set_env("SET_BEFORE", "gone");
  // SET_BEFORE was put on the command before the allow-list was applied and is absent afterwards,
  // so applying the list discards what the command already carried.
  process::apply_env_allowlist(cmd);
  // /usr/bin/env prints the environment the child actually received, one NAME=value per line.
  auto out = run_on(rt, platform::run_output(std::move(cmd), std::chrono::seconds(20)));
  ASSERT_TRUE(out.ok());
  struct Case {
    const char* line;
    // Names match case-sensitively, so Path and TmpDir are dropped. CI is forced to 1 although it
    // was 0, and DISABLE_AUTOUPDATER and NO_COLOR are added.
    bool present;
  } cases[] = {
      {"Path=", false},
      {"TEMP=", false},
      {"TMPDIR=/t\n", true},
      {"TmpDir=", false},
      {"PELKO_UNLISTED=", false},
      {"CI=1\n", true},
      {"CI=0", false},
      {"DISABLE_AUTOUPDATER=1\n", true},
      {"NO_COLOR=1\n", true},
      {"no_proxy=", false},
      {"SET_BEFORE=", false},
      {"HOME=/home/seller\n", true},
      {"LC_TIME=vi_VN.UTF-8\n", true},
      {"XDG_CONFIG_HOME=/cfg\n", true},
      {"SSL_CERT_FILE=/certs.pem\n", true},
      {"DISPLAY=", false},
  };
  // The leading newline lets each name be searched only at the start of a line, so a short name
  // cannot match inside a longer one. A trailing newline in a case pins the exact value.
  const std::string text = "\n" + out->out;
  for (const auto& c : cases)
    EXPECT_EQ(text.find("\n" + std::string(c.line)) != std::string::npos, c.present) << c.line;
}

// Even script-like extensions, in any case, are not wrapped in another program: the command is the
// path itself with no arguments.
TEST(AgentProcess, CommandForIsThePathItself) {
  for (const char* path : {"/opt/claude", "/x/codex.cmd", "/x/a.BAT", "/x/a.cmd.exe"}) {
    auto cmd = command_for(path);
    EXPECT_EQ(cmd.program, path);
    EXPECT_TRUE(cmd.args.empty());
  }
}

TEST(AgentProcess, QuoteValue) {
  // The single quote inside the value is removed rather than escaped. Each result here is wrapped
  // in single quotes, the empty value included.
  EXPECT_EQ(codex::quote_value("/home/o'brien/pelko"), "'/home/obrien/pelko'");
  EXPECT_EQ(codex::quote_value(""), "''");
  EXPECT_EQ(codex::quote_value("--mcp-bridge"), "'--mcp-bridge'");
}

// Three slot states are covered: empty, holding a running child, and holding a child that already
// exited. Each ends with the slot empty.
TEST(AgentProcess, KillChildEmptiesTheSlot) {
  runtime::Runtime rt(2, 1);
  auto slot = process::make_slot();
  run_on(rt, process::kill_child(slot));  // empty: returns at once

  platform::Command cmd;
  cmd.program = "sleep";
  cmd.args = {"600"};
  auto running = process::spawn_in_group(rt.executor(), std::move(cmd));
  ASSERT_TRUE(running.ok());
  EXPECT_TRUE(running->child.in_group());
  const pid_t pid = running->child.pid();
  slot->lock_blocking()->emplace(std::move(*running));
  run_on(rt, process::kill_child(slot));
  EXPECT_FALSE(slot->lock_blocking()->has_value());
  // Signal 0 only checks existence. It fails once the process is reaped, whereas an unreaped
  // zombie would still be found.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped

  platform::Command quick;
  quick.program = "true";
  auto done = process::spawn_in_group(rt.executor(), std::move(quick));
  ASSERT_TRUE(done.ok());
  run_on(rt, done->child.wait());
  slot->lock_blocking()->emplace(std::move(*done));
  run_on(rt, process::kill_child(slot));
  EXPECT_FALSE(slot->lock_blocking()->has_value());
}

}  // namespace
}  // namespace pelko::cli

namespace pelko::cli {
namespace {

boost::asio::awaitable<Status> write_to_unread_pipe(int fd, std::string text) {
  platform::Pipe pipe(co_await boost::asio::this_coro::executor, fd);
  co_return co_await process::write_stdin(pipe, text, std::chrono::milliseconds(200));
}

TEST(AgentProcess, AWriteToAnAgentThatStopsReadingGivesUp) {
  runtime::Runtime rt{2, 1};
  int fds[2];
  // The non-blocking write end makes a full pipe wait on readiness instead of blocking the thread.
  // 4 << 20 bytes is far more than the pipe holds and the read end stays open but unread, so the
  // 200 ms limit trips.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  // Far more than the pipe holds, and nobody reads.
  auto written = testing::run_on(rt, write_to_unread_pipe(fds[1], std::string(4u << 20, 'x')));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().full(), "write to agent: timed out");
  ::close(fds[0]);
}

}  // namespace
}  // namespace pelko::cli
