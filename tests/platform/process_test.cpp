#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "helpers/async.hpp"
#include "helpers/headless.hpp"
#include "helpers/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace pelko::platform {
namespace {

using pelko::testing::run_on;

// A process is gone once it no longer exists or is only a zombie waiting for init.
bool gone(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    if (::kill(pid, 0) != 0) return true;
    // The process may be reaped between the two looks: a read that fails then means it is gone.
    std::string text;
    if (FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
      char buf[512];
      const std::size_t n = std::fread(buf, 1, sizeof buf, stat);
      const bool failed = std::ferror(stat) != 0;
      std::fclose(stat);
      if (failed) return true;
      text.assign(buf, n);
    }
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Command bash(std::string script) {
  Command c;
  c.program = "bash";
  c.args = {"--noprofile", "--norc", "-c", std::move(script)};
  return c;
}

TEST(Process, CapturesOutputStatusAndEnvironment) {
  runtime::Runtime rt(2, 2);
  testing::TempDir dir;
  auto cmd = bash("echo out; echo err >&2; echo \"$A|$B|${HOME-unset}\"; pwd; exit 3");
  cmd.clear_env = true;
  cmd.env = {{"PATH", "/usr/bin:/bin"}, {"A", "1"}, {"B", "2"}, {"A", "3"}};
  cmd.set_env("B", "4");
  cmd.cwd = dir.path();
  auto out = run_on(rt, run_output(std::move(cmd), std::chrono::seconds(20)));
  ASSERT_TRUE(out.ok()) << out.error().full();
  EXPECT_EQ(out->out, "out\n3|4|unset\n" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_EQ(out->status.code, 3);
  EXPECT_FALSE(out->timed_out);
}

TEST(Process, StartFailuresAreTheSystemsError) {
  runtime::Runtime rt(2, 2);
  testing::TempDir dir;
  dir.write("not-exec", "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::string program;
    std::optional<std::filesystem::path> cwd;
    const char* message;
  } cases[] = {
      {"missing name", "pelko-no-such-program", std::nullopt, "No such file or directory"},
      {"missing path", (dir / "absent").string(), std::nullopt, "No such file or directory"},
      {"not executable", (dir / "not-exec").string(), std::nullopt, "Permission denied"},
      {"bad folder", "true", dir / "absent", "No such file or directory"},
  };
  for (const auto& c : cases) {
    Command cmd;
    cmd.program = c.program;
    cmd.cwd = c.cwd;
    auto child = Child::spawn(rt.executor(), std::move(cmd));
    ASSERT_FALSE(child.ok()) << c.name;
    EXPECT_EQ(child.error().full(), c.message) << c.name;
  }
}

TEST(Process, DroppingTheHandleKillsTheWholeGroup) {
  runtime::Runtime rt(2, 2);
  auto cmd = bash("sleep 600 & echo $$ $!; wait");
  cmd.stdout_mode = Stdio::Pipe;
  auto child = Child::spawn(rt.executor(), std::move(cmd));
  ASSERT_TRUE(child.ok()) << child.error().full();
  auto out = child->take_stdout();
  ASSERT_TRUE(out);
  std::string line;
  char c;
  boost::system::error_code ec;
  while (asio::read(*out, asio::buffer(&c, 1), ec) == 1 && c != '\n') line += c;
  pid_t shell = 0, sleeper = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &shell, &sleeper), 2) << line;
  EXPECT_EQ(shell, child->pid());
  EXPECT_EQ(::getpgid(sleeper), child->pid());
  { Child dropped = std::move(*child); }
  EXPECT_TRUE(gone(shell));
  EXPECT_TRUE(gone(sleeper));
}

TEST(Process, StragglersGoWhenTheHandleIsDroppedAfterTheChildExited) {
  runtime::Runtime rt(2, 2);
  auto cmd = bash("sleep 600 >/dev/null 2>&1 & echo $!");
  cmd.stdout_mode = Stdio::Pipe;
  auto child = Child::spawn(rt.executor(), std::move(cmd));
  ASSERT_TRUE(child.ok());
  auto status = run_on(rt, child->wait());
  EXPECT_TRUE(status.success());
  std::string text(64, '\0');
  boost::system::error_code ec;
  auto out = child->take_stdout();
  text.resize(asio::read(*out, asio::buffer(text), ec));
  const pid_t sleeper = std::stoi(text);
  EXPECT_EQ(::kill(sleeper, 0), 0);
  child = Error("dropped");
  EXPECT_TRUE(gone(sleeper));
}

TEST(Process, TimeLimitKillsAndReaps) {
  runtime::Runtime rt(2, 2);
  const auto start = std::chrono::steady_clock::now();
  auto out = run_on(rt, run_output(bash("echo started; exec sleep 600"), std::chrono::milliseconds(300)));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->out, "started\n");
  EXPECT_EQ(out->status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Process, OutputRunEndsWhenAProcessThatLeftTheGroupHoldsThePipes) {
  runtime::Runtime rt(2, 2);
  const auto start = std::chrono::steady_clock::now();
  auto out =
      run_on(rt, run_output(bash("setsid sleep 30 & echo $!; echo done >&2; sleep 0.3"), std::chrono::seconds(20)));
  ASSERT_TRUE(out.ok());
  const pid_t escaped = std::stoi(out->out);
  ::kill(escaped, SIGKILL);
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->status.code, 0);
  EXPECT_EQ(out->err, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Process, WaitForGivesUpWithoutKillingAndSignalReachesTheGroup) {
  runtime::Runtime rt(2, 2);
  auto child = Child::spawn(rt.executor(), bash("sleep 600"));
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE(run_on(rt, child->wait_for(std::chrono::milliseconds(50))).has_value());
  EXPECT_FALSE(child->try_wait().has_value());
  child->signal(SIGTERM);
  auto status = run_on(rt, child->wait_for(std::chrono::seconds(10)));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(status->as_code(), 128 + SIGTERM);
}

TEST(Process, StdinPipeFeedsTheChild) {
  runtime::Runtime rt(2, 2);
  Command cmd;
  cmd.program = "cat";
  cmd.stdin_mode = Stdio::Pipe;
  cmd.stdout_mode = Stdio::Pipe;
  auto child = Child::spawn(rt.executor(), std::move(cmd));
  ASSERT_TRUE(child.ok());
  {
    auto in = child->take_stdin();
    asio::write(*in, asio::buffer(std::string("hello\nworld")));
  }
  std::string text(64, '\0');
  boost::system::error_code ec;
  auto out = child->take_stdout();
  text.resize(asio::read(*out, asio::buffer(text), ec));
  EXPECT_EQ(text, "hello\nworld");
  EXPECT_TRUE(run_on(rt, child->wait()).success());
}

TEST(Process, FindInPathSkipsEmptyEntriesAndNonExecutables) {
  testing::TempDir dir;
  auto a = dir.write("a/tool", "x");
  auto b = dir.write("b/tool", "#!/bin/sh\n");
  std::filesystem::create_directories(dir / "c/tool");
  ::chmod(b.c_str(), 0755);
  const std::string path = ":" + (dir / "a").string() + "::" + (dir / "c").string() + ":" + (dir / "b").string();
  EXPECT_EQ(find_in_path("tool", path), b);
  EXPECT_FALSE(find_in_path("tool", ":"));
  EXPECT_FALSE(find_in_path("a/tool", dir.path().string()));
  (void)a;
}

// What a started program finds about itself, one "name value" line each.
constexpr const char* kProbe = R"(
import ctypes, os
sig = ctypes.c_int()
ctypes.CDLL(None).prctl(2, ctypes.byref(sig))  # PR_GET_PDEATHSIG
fds = []
for name in os.listdir("/proc/self/fd"):
    try:
        os.readlink("/proc/self/fd/" + name)  # the listing's own descriptor is closed by now
        fds.append(int(name))
    except OSError:
        pass
print("group", "own" if os.getpgid(0) == os.getpid() else os.getpgid(0))
print("death-signal", sig.value)
print("descriptors", ",".join(map(str, sorted(fds))))
print("folder", os.getcwd())
print("env", os.environ.get("PROBE", "-"), os.environ.get("PELKO_PROBE_GONE", "-"))
)";

std::map<std::string, std::string> probe_lines(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

// Bit of a signal in a /proc/<pid>/status mask.
bool in_mask(const std::string& hex, int sig) { return (std::stoull(hex, nullptr, 16) >> (sig - 1)) & 1; }

TEST(Process, WhatTheChildStartsWith) {
  runtime::Runtime rt(2, 2);
  testing::TempDir dir;
  // A descriptor the app opened without close-on-exec, as libraries do.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  // One the app opened close-on-exec, as it does all its own, and hands to the child on purpose.
  const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GT(kept, leaky);
  ::setenv("PELKO_PROBE_GONE", "app", 1);
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  struct Case {
    const char* name;
    std::function<void(Command&)> set;
    std::map<std::string, std::string> expect;
  } cases[] = {
      {"defaults",
       [](Command&) {},
       {{"group", "own"}, {"death-signal", std::to_string(SIGKILL)}, {"descriptors", "0,1,2"}, {"env", "- app"}}},
      {"the app's group", [](Command& c) { c.own_group = false; }, {{"group", std::to_string(::getpgrp())}}},
      {"a descriptor kept",
       [&](Command& c) { c.keep_fds = {kept}; },
       {{"descriptors", "0,1,2," + std::to_string(kept)}}},
      {"working folder", [&](Command& c) { c.cwd = dir.path(); }, {{"folder", folder}}},
      {"environment set and removed",
       [](Command& c) {
         c.set_env("PROBE", "set");
         c.env_remove = {"PELKO_PROBE_GONE"};
       },
       {{"env", "set -"}}},
      {"environment cleared",
       [](Command& c) {
         c.clear_env = true;
         c.env = {{"PROBE", "only"}};
       },
       {{"env", "only -"}}},
  };
  for (const auto& c : cases) {
    Command cmd;
    cmd.program = "/usr/bin/python3";
    cmd.args = {"-c", kProbe};
    c.set(cmd);
    auto out = run_on(rt, run_output(std::move(cmd), std::chrono::seconds(60)));
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().full();
    ASSERT_TRUE(out->status.success()) << c.name << ": " << out->err;
    const auto seen = probe_lines(out->out);
    for (const auto& [key, value] : c.expect) {
      ASSERT_TRUE(seen.count(key)) << c.name << ": " << out->out;
      EXPECT_EQ(seen.at(key), value) << c.name << ": " << key;
    }
  }
  ::unsetenv("PELKO_PROBE_GONE");
  ::close(leaky);
  ::close(kept);
}

// No signal is blocked in the child, and the ones the app ignores or catches that a program expects at their
// default are back at it; another ignored signal stays ignored, as a shell leaves it.
TEST(Process, TheChildsSignalsAreReset) {
  runtime::Runtime rt(2, 2);
  struct sigaction ignore {
  }, caught{}, old_pipe{}, old_hup{}, old_usr1{}, old_usr2{};
  ignore.sa_handler = SIG_IGN;
  caught.sa_handler = [](int) {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGHUP, &caught, &old_hup);
  ::sigaction(SIGUSR1, &caught, &old_usr1);
  ::sigaction(SIGUSR2, &ignore, &old_usr2);
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &before);
  Command cmd;
  cmd.program = "cat";
  cmd.args = {"/proc/self/status"};
  auto out = run_on(rt, run_output(std::move(cmd), std::chrono::seconds(60)));
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ASSERT_TRUE(out.ok()) << out.error().full();
  std::map<std::string, std::string> status;
  std::istringstream in(out->out);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(":\t");
    if (colon != std::string::npos) status[line.substr(0, colon)] = line.substr(colon + 2);
  }
  ASSERT_TRUE(status.count("SigBlk") && status.count("SigIgn")) << out->out;
  EXPECT_EQ(std::stoull(status["SigBlk"], nullptr, 16), 0u);
  EXPECT_FALSE(in_mask(status["SigIgn"], SIGPIPE));
  EXPECT_FALSE(in_mask(status["SigIgn"], SIGHUP));
  EXPECT_FALSE(in_mask(status["SigIgn"], SIGUSR1));
  EXPECT_TRUE(in_mask(status["SigIgn"], SIGUSR2));
}

// Starts at the same moment from many threads each get their own program, arguments and streams; and a child
// outlives the thread that asked for it (the parent-death signal is tied to the thread that starts a child).
// A wake-up of a child's process descriptor is not its exit. The reactor's bookkeeping of a descriptor closed while
// an event for it is on its way goes to the next descriptor registered, which then receives that event: here a
// ready descriptor is closed between the reactor's look and the handling of what it saw, and the child's process
// descriptor takes its place. A wait with a limit must end only at the exit or the limit, or a running child is
// taken for timed out and killed.
TEST(Process, WaitWithALimitOutlastsAWakeUpMeantForAnotherDescriptor) {
  asio::io_context io;  // one thread: the order of handlers below is the order they run in
  const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(event, 0);
  std::optional<Pipe> other(std::in_place, io, event);
  const auto limit = std::chrono::milliseconds(500);
  std::optional<Result<Child>> child;
  std::optional<ExitStatus> got;
  std::chrono::steady_clock::duration waited{};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ::eventfd_write(event, 1);
        co_await asio::post(io, asio::use_awaitable);  // the reactor sees the event first, then this goes on
        other.reset();
        child.emplace(Child::spawn(io.get_executor(), bash("exec sleep 600")));
        if (!child->ok()) co_return;
        const auto start = std::chrono::steady_clock::now();
        got = co_await (*child)->wait_for(limit);
        waited = std::chrono::steady_clock::now() - start;
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(child && child->ok()) << child->error().full();
  EXPECT_FALSE(got.has_value());
  EXPECT_GE(waited, limit) << "the wait ended after "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_FALSE((*child)->try_wait()) << "the child must still run";
}

TEST(Process, StartsAtOnceFromManyThreads) {
  runtime::Runtime rt(8, 2);
  constexpr int kThreads = 8, kEach = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        const std::string word = std::to_string(t) + "-" + std::to_string(n);
        Command cmd;
        cmd.program = n % 2 ? "/pelko-no-such-folder/program" : "echo";
        cmd.args = {word};
        auto out = run_on(rt, run_output(std::move(cmd), std::chrono::seconds(60)));
        if (n % 2 && (out.ok() || out.error().full() != "No such file or directory"))
          failures[t] += "a missing program started; ";
        if (!(n % 2) && (!out.ok() || out->out != word + "\n"))
          failures[t] += "wrong output for " + word + ": " +
                         (out.ok() ? "\"" + out->out + "\" (status " + std::to_string(out->status.as_code()) +
                                         ", stderr \"" + out->err + "\")"
                                   : out.error().full()) +
                         "; ";
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");

  std::optional<Result<Child>> child;
  pid_t asker = 0;
  std::thread([&] {
    asker = static_cast<pid_t>(::gettid());
    auto cmd = bash("exec sleep 600");
    cmd.own_group = false;  // no guard process involved: only the parent-death signal could end it
    child.emplace(Child::spawn(rt.executor(), std::move(cmd)));
  }).join();
  ASSERT_TRUE(child && child->ok());
  // The thread is gone for good once its entry in /proc is.
  const auto task = "/proc/self/task/" + std::to_string(asker);
  while (std::filesystem::exists(task)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(run_on(rt, (*child)->wait_for(std::chrono::milliseconds(200))).has_value());
}

}  // namespace
}  // namespace pelko::platform

namespace pelko::platform {
namespace {

// An app that dies without any clean-up still takes its children along: here the app is the headless driver, killed
// while an agent's version run hangs.
TEST(Process, ChildrenDieWithTheApp) {
  testing::TempDir bin, home, data;
  const auto pid_file = bin / "pid";
  auto agent = bin.write("claude", "#!/bin/sh\necho $$ > " + pid_file.string() + "\nexec /bin/sleep 600\n");
  ::chmod(agent.c_str(), 0755);
  pid_t agent_pid = 0;
  {
    pelko::testing::Headless app(
        {{"PATH", bin.path().string()}, {"HOME", home.path().string()}, {"XDG_DATA_HOME", data.path().string()}});
    app.send("cli_detect");
    for (int i = 0; i < 500 && agent_pid == 0; ++i) {
      std::ifstream in(pid_file);
      in >> agent_pid;
      if (agent_pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(agent_pid, 0);
    EXPECT_EQ(::kill(agent_pid, 0), 0);
    ::kill(app.pid(), SIGKILL);
    app.finish(std::chrono::seconds(5));
  }
  EXPECT_TRUE(gone(agent_pid));
}

}  // namespace
}  // namespace pelko::platform
