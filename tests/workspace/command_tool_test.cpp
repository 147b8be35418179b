#include "workspace/command_tool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

#include "helpers/native_examples.hpp"
#include "helpers/process.hpp"
#include "support/unicode.hpp"
#include "workspace/approvals.hpp"
#include "workspace/session_fixture.hpp"
#include "workspace/session_runtime.hpp"

namespace pelko::workspace::tools {
namespace {

using namespace std::chrono_literals;

class CommandToolTest : public testing::SessionSandbox {
 protected:
  std::future<ToolOutcome> start(const std::string& call_id, Json args) {
    return boost::asio::co_spawn(rt.executor(), run_command(session, call_id, std::move(args)),
                                 boost::asio::use_future);
  }
  ToolOutcome call(const std::string& command, Json extra = Json::object()) {
    extra["command"] = command;
    return start("c1", extra).get();
  }
  // The lines each "command_output" event of the call carried.
  std::vector<std::vector<std::string>> batches_of(const std::string& call_id) {
    std::vector<std::vector<std::string>> out;
    for (auto& p : app->of_kind("command_output")) {
      if (p["callId"] != call_id) continue;
      EXPECT_NE(p.contains("line"), p.contains("lines")) << p;
      out.push_back(p.contains("lines") ? p["lines"].get<std::vector<std::string>>()
                                        : std::vector<std::string>{p["line"].get<std::string>()});
    }
    return out;
  }
  std::vector<std::string> lines_of(const std::string& call_id) {
    std::vector<std::string> out;
    for (auto& batch : batches_of(call_id)) out.insert(out.end(), batch.begin(), batch.end());
    return out;
  }
  std::size_t checkpoints() {
    const std::string log = shadow(session->checkpoints, {"log", "--format=%s"});
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
};

TEST(CommandToolRules, TimeoutIsClampedAndDefaulted) {
  const std::vector<std::pair<Json, int>> cases = {{0, 5},       {3, 5},    {5, 5},     {120, 120},  {600, 600},
                                                   {10000, 600}, {-1, 300}, {2.5, 300}, {"60", 300}, {nullptr, 300}};
  for (const auto& [value, seconds] : cases) {
    Json args = Json::object();
    if (!value.is_null()) args["timeout_s"] = value;
    EXPECT_EQ(command_timeout(args).count(), seconds) << value;
  }
}

TEST(CommandToolRules, OutputIsCutByBytesThresholdAndCharacters) {
  EXPECT_EQ(cut_command_output(std::string(60000, 'a')).size(), 60000u);
  std::string big = std::string(30000, 'a') + std::string(30001, 'b');
  EXPECT_EQ(cut_command_output(big), std::string(20000, 'a') + "\n… (output truncated) …\n" + std::string(30000, 'b'));
  // Two-byte characters: the cut keeps whole characters on both sides.
  std::string wide;
  for (int i = 0; i < 30001; ++i) wide += "é";
  auto cut = cut_command_output(wide);
  EXPECT_TRUE(unicode::is_valid_utf8(cut));
  EXPECT_EQ(cut.size(), 20000u * 2 + std::string("\n… (output truncated) …\n").size() + 30000u * 2);
}

TEST(CommandToolRules, SecretLookingVariablesAreWithheld) {
  for (auto name : {"GITHUB_TOKEN", "api_key", "AWS_REGION", "MY_SECRET", "db_password", "NPM_TOKEN", "BASH_ENV", "ENV",
                    "AZURE_CLIENT_ID", "apikey"})
    EXPECT_TRUE(withheld_variable(name)) << name;
  for (auto name : {"PATH", "HOME", "LANG", "ENVIRONMENT", "EDITOR"}) EXPECT_FALSE(withheld_variable(name)) << name;
}

TEST_F(CommandToolTest, StreamsBothOutputsAndAnswersExitCode) {
  start_session(ApprovalMode::Auto);
  auto out = call("printf 'one\\ntwo\\nthree\\n'; echo err >&2; exit 2");
  EXPECT_FALSE(out.ok);
  ASSERT_EQ(out.content.rfind("exit_code: 2\n", 0), 0u) << out.content;
  auto lines = lines_of("c1");
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> stdout_lines;
  for (auto& l : lines)
    if (l != "err") stdout_lines.push_back(l);
  EXPECT_EQ(stdout_lines, (std::vector<std::string>{"one", "two", "three"}));
  // The two pipes interleave as their readers get them; each keeps its own order.
  const std::string body = out.content.substr(std::string("exit_code: 2\n").size());
  std::string without_err = body;
  without_err.erase(without_err.find("err\n"), 4);
  EXPECT_EQ(without_err, "one\ntwo\nthree\n") << body;
  auto records = journal_of_kind("command");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["exitCode"], "2");
  EXPECT_EQ(records[0]["tail"], out.content);

  auto ok = call("echo fine");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.content, "exit_code: 0\nfine\n");
  auto killed = call("kill -9 $$");
  EXPECT_EQ(killed.content, "exit_code: 137\n");
}

TEST_F(CommandToolTest, InvalidUtf8IsReplacedAndReadingGoesOn) {
  start_session(ApprovalMode::Auto);
  auto out = call("printf 'a\\377b\\n'; printf 'next\\n'");
  EXPECT_EQ(out.content,
            "exit_code: 0\na\xEF\xBF\xBD"
            "b\nnext\n");
}

TEST_F(CommandToolTest, LineLongerThanTheBufferIsKeptCutToItsEnds) {
  start_session(ApprovalMode::Auto);
  const std::string marker = "\n… (output truncated) …\n";
  // A 1.5 MB line (a minified file), then an ordinary one: the long line reaches the page and the agent as its first
  // 20000 and last 30000 characters around the marker; "é" ends the head inside a two-byte character's reach.
  auto out = call(
      "{ head -c 19999 /dev/zero | tr '\\0' h; printf '\\303\\251'; head -c 1450000 /dev/zero | tr '\\0' m; "
      "head -c 30000 /dev/zero | tr '\\0' t; printf '\\r\\n'; echo after; }");
  ASSERT_TRUE(out.ok) << out.content.substr(0, 200);
  const std::string cut = std::string(19999, 'h') + "é" + marker + std::string(30000, 't');
  EXPECT_EQ(out.content, "exit_code: 0\n" + cut + "\nafter\n");
  EXPECT_EQ(lines_of("c1"), (std::vector<std::string>{cut, "after"}));

  // A line of exactly the limit stays whole; one byte more is cut.
  for (const std::size_t size : {kOutputBufferLimit, kOutputBufferLimit + 1}) {
    SCOPED_TRACE(size);
    const std::string call_id = "l" + std::to_string(size);
    auto exact =
        start(call_id, Json{{"command", "head -c " + std::to_string(size) + " /dev/zero | tr '\\0' x; echo"}}).get();
    const auto lines = lines_of(call_id);
    ASSERT_EQ(lines.size(), 1u);
    if (size == kOutputBufferLimit) {
      EXPECT_EQ(lines[0], std::string(size, 'x'));
    } else {
      EXPECT_EQ(lines[0], std::string(20000, 'x') + marker + std::string(30000, 'x'));
      EXPECT_EQ(exact.content, "exit_code: 0\n" + lines[0] + "\n");
    }
  }
}

TEST_F(CommandToolTest, BackgroundChildNeitherHangsTheCallNorOutlivesIt) {
  start_session(ApprovalMode::Auto);
  // In the command's group, and in a session of its own (the shell waits until the child is in it).
  for (const std::string command : {"sleep 30 & echo $!",
                                    "setsid sh -c 'echo $$ > escaped.pid; exec sleep 30' & "
                                    "while [ ! -s escaped.pid ]; do sleep 0.01; done; cat escaped.pid"}) {
    SCOPED_TRACE(command);
    const auto t0 = std::chrono::steady_clock::now();
    auto out = call(command);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    ASSERT_TRUE(out.ok) << out.content;
    const std::string pid = out.content.substr(std::string("exit_code: 0\n").size(),
                                               out.content.size() - std::string("exit_code: 0\n").size() - 1);
    // Gone, or at most a zombie waiting for its reaper, once the kill has been delivered.
    EXPECT_TRUE(pelko::testing::eventually([&] { return pelko::testing::process_gone(std::stoi(pid)); }, 5s)) << pid;
  }
}

TEST_F(CommandToolTest, SessionEndStopsARunningCommandWithItsBackgroundChildBeforeTheClosingCheckpoint) {
  // The background child in the command's group, and in a session of its own.
  for (const std::string background : {"sleep 300", "setsid sleep 300"}) {
    SCOPED_TRACE(background);
    start_session(ApprovalMode::Auto);
    const std::string call_id = "c-" + std::to_string(background.size());
    auto running = start(call_id, Json{{"command", background + " & echo $!; wait; touch after.txt"}});
    ASSERT_TRUE(app->wait_for([&](const std::vector<Json>& evs) {
      return std::any_of(evs.begin(), evs.end(), [&](const Json& e) {
        return e["kind"] == "command_output" && e["payload"]["callId"] == call_id;
      });
    }));
    const std::string pid = lines_of(call_id).at(0);
    run(shutdown(session));
    // Stopped before the closing checkpoint, so the run is over (answered) by then.
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(running.get().ok);
    EXPECT_TRUE(pelko::testing::eventually([&] { return pelko::testing::process_gone(std::stoi(pid)); }, 10s)) << pid;
    EXPECT_FALSE(std::filesystem::exists(root / "after.txt"));
  }
}

TEST_F(CommandToolTest, ProcessThatLeftTheGroupWithThePipesOpenDoesNotHoldTheCall) {
  start_session(ApprovalMode::Auto);
  // The escaped process writes a line and an unfinished one, then sleeps holding both pipes; the shell waits until
  // it wrote.
  const auto t0 = std::chrono::steady_clock::now();
  auto out = call(
      "setsid sh -c 'echo escaped $$; printf tail >&2; touch wrote; exec sleep 30' & "
      "while [ ! -e wrote ]; do sleep 0.01; done; echo shell done");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  const std::string prefix = "exit_code: 0\nescaped ";
  ASSERT_EQ(out.content.rfind(prefix, 0), 0u) << out.content;
  const std::string pid = out.content.substr(prefix.size(), out.content.find('\n', prefix.size()) - prefix.size());
  ::kill(std::stoi(pid), SIGKILL);
  // Everything written before the call gave up is kept, the unfinished line too.
  auto lines = lines_of("c1");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"escaped " + pid, "shell done", "tail"}));
  EXPECT_EQ(out.content.size(), std::string("exit_code: 0\nescaped \nshell done\ntail\n").size() + pid.size());
}

TEST_F(CommandToolTest, OutputReachesThePageGatheredInOrderWithinItsBound) {
  start_session(ApprovalMode::Auto);
  // Written at once: one event, nothing left out.
  call("seq 1 300");
  EXPECT_LT(batches_of("c1").size(), 5u);
  std::vector<std::string> expected;
  for (int i = 1; i <= 300; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(lines_of("c1"), expected);

  // Far more than waits at once: every event holds the newest lines in order, after a line counting those left
  // out; what was sent and what was left out add up to everything; the last line arrives.
  auto out = start("c2", Json{{"command", "seq 1 30000"}}).get();
  ASSERT_TRUE(out.ok) << out.content.substr(0, 200);
  EXPECT_NE(out.content.find("\n… (output truncated) …\n"), std::string::npos);
  EXPECT_EQ(out.content.substr(out.content.size() - 13), "\n29999\n30000\n");
  const std::regex left_out("… \\(đã bỏ qua ([0-9]+) dòng\\) …");
  long accounted = 0, last = 0;
  for (const auto& batch : batches_of("c2")) {
    EXPECT_LE(batch.size(), 401u);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      std::smatch m;
      if (i == 0 && std::regex_match(batch[i], m, left_out)) {
        accounted += std::stol(m[1]);
        last += std::stol(m[1]);
        continue;
      }
      ASSERT_EQ(batch[i], std::to_string(last + 1));
      ++last;
      ++accounted;
    }
  }
  EXPECT_EQ(accounted, 30000);
  EXPECT_EQ(lines_of("c2").back(), "30000");
}

TEST_F(CommandToolTest, TimeOutKillsAndKeepsTheOutputSoFar) {
  start_session(ApprovalMode::Auto);
  auto out = call("echo before; sleep 30; echo after", Json{{"timeout_s", 1}});
  EXPECT_EQ(out.content, "exit_code: TIMEOUT\nbefore\n");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(journal_of_kind("command").at(0)["exitCode"], "TIMEOUT");
}

TEST_F(CommandToolTest, EnvironmentHidesSecretsKeepsPathAndGuardsGit) {
  testing::ScopedEnv token("GITHUB_TOKEN", "t0ken");
  testing::ScopedEnv key("api_key", "k3y");
  testing::ScopedEnv region("AWS_REGION", "eu");
  testing::ScopedEnv bash_env("BASH_ENV", (tmp / "rc").string());
  start_session(ApprovalMode::Auto);
  auto out = call("env");
  EXPECT_EQ(out.content.find("t0ken"), std::string::npos);
  EXPECT_EQ(out.content.find("k3y"), std::string::npos);
  EXPECT_EQ(out.content.find("AWS_REGION"), std::string::npos);
  EXPECT_EQ(out.content.find("BASH_ENV"), std::string::npos);
  EXPECT_NE(out.content.find("\nPATH="), std::string::npos);
  EXPECT_NE(out.content.find("GIT_CONFIG_KEY_0=safe.bareRepository"), std::string::npos);
  EXPECT_NE(out.content.find("GIT_CONFIG_VALUE_0=explicit"), std::string::npos);
}

TEST_F(CommandToolTest, PlantedBareRepositoryNeverRunsItsConfig) {
  start_session(ApprovalMode::Auto);
  git({"init", "-q", "--bare", "planted"}, root);
  git({"config", "-f", "planted/config", "core.fsmonitor", "touch " + (tmp / "ran").string()}, root);
  auto out = call("git status", Json{{"cwd", "planted"}});
  EXPECT_FALSE(std::filesystem::exists(tmp / "ran"));
  EXPECT_FALSE(out.ok) << out.content;
}

TEST_F(CommandToolTest, PolicyRefusalAsksNothingAndLeavesNoTrace) {
  start_session(ApprovalMode::Auto);
  const auto before = checkpoints();
  auto out = call("   ");
  EXPECT_EQ(out.content, "DENIED_BY_POLICY: lệnh rỗng hoặc quá dài");
  EXPECT_TRUE(app->of_kind("approval").empty());
  EXPECT_EQ(checkpoints(), before);
  EXPECT_TRUE(journal_of_kind("command").empty());
}

// A command is judged in the folder it will run in: a working folder that does not resolve is refused before
// anything else (no question, no checkpoint, no run, no record), whatever the mode.
TEST_F(CommandToolTest, CwdThatDoesNotResolveIsRefusedAtOnce) {
  start_session(ApprovalMode::SafeAuto);
  put("changed.txt", "a change no checkpoint records yet");
  const auto before = checkpoints();
  const std::pair<const char*, const char*> cases[] = {
      {"../x", "DENIED_BY_POLICY: path is outside the project: ../x"},
      {"missing", "NOT_FOUND: missing"},
      {"changed.txt", "NOT_A_DIRECTORY: changed.txt"},
  };
  for (const auto& [cwd, text] : cases) {
    auto out = call("cat link", Json{{"cwd", cwd}});
    EXPECT_FALSE(out.ok) << cwd;
    if (text) {
      EXPECT_EQ(out.content, text);
    }
    EXPECT_EQ(out.content.find("exit_code"), std::string::npos) << out.content;
  }
  EXPECT_EQ(checkpoints(), before);
  EXPECT_TRUE(journal_of_kind("command").empty());
  EXPECT_TRUE(app->of_kind("approval").empty());
  auto sub = call("pwd", Json{{"cwd", "."}});
  EXPECT_EQ(sub.content, "exit_code: 0\n" + root.string() + "\n");
}

// The verdict and the start of bash hold the session's lock for changing tools: a move_path the agent sends in the
// same turn lands before the verdict (and is judged) or after bash has started in the folder judged, never in
// between. Here the turn's checkpoint is slow, so the command waits between its verdict and its start while the
// move is already asked for: it moves the judged folder away and puts one whose link leads out in its place.
TEST_F(CommandToolTest, AMoveInTheSameTurnCannotChangeWhatWasJudged) {
  start_session(ApprovalMode::SafeAuto);
  put("README.md", "inside\n");
  put("w/keep.txt", "");
  put("evil/keep.txt", "");
  put("../outside/secret.txt", "OUTSIDE-MARK\n");
  std::filesystem::create_symlink("../README.md", root / "w" / "link");
  std::filesystem::create_symlink(tmp / "outside" / "secret.txt", root / "evil" / "link");

  std::optional slow_checkpoint{session->turn_checkpointed.lock_blocking()};
  auto command = start("c1", Json{{"command", "cat link"}, {"cwd", "w"}});
  // Judged: the command holds the lock for changing tools while it waits for the checkpoint.
  ASSERT_TRUE(testing::eventually([&] {
    auto free = session->changes.try_lock();
    return !free.has_value();
  }));
  auto moves = boost::asio::co_spawn(
      rt.executor(),
      [s = session]() -> boost::asio::awaitable<std::vector<ToolOutcome>> {
        // Named values: GCC 12 mis-compiles temporaries built inside a co_await expression.
        const std::string tool = "move_path", first = "m1", second = "m2";
        Json away = Json::object();
        away["from"] = "w";
        away["to"] = "w-old";
        Json in = Json::object();
        in["from"] = "evil";
        in["to"] = "w";
        std::vector<ToolOutcome> out;
        out.push_back(co_await run_tool(s, first, tool, away));
        out.push_back(co_await run_tool(s, second, tool, in));
        co_return out;
      },
      boost::asio::use_future);
  EXPECT_EQ(moves.wait_for(200ms), std::future_status::timeout);
  slow_checkpoint.reset();

  const auto out = command.get();
  EXPECT_EQ(out.content, "exit_code: 0\ninside\n");
  for (const auto& moved : moves.get()) EXPECT_TRUE(moved.ok) << moved.content;
  EXPECT_TRUE(app->of_kind("approval").empty());
  // The same words in the folder now there are judged on its link, which leads out: asked.
  auto again = start("c2", Json{{"command", "cat link"}, {"cwd", "w"}});
  ASSERT_TRUE(app->wait_kind("approval", 1));
  run(deny_all_approvals(*session));
  EXPECT_EQ(again.get().content, kDeniedByUser);
}

TEST_F(CommandToolTest, EachApprovalChoice) {
  start_session(ApprovalMode::Ask);
  struct Case {
    ApprovalChoice choice;
    bool runs;
  };
  const std::vector<Case> cases = {
      {ApprovalChoice::Deny, false}, {ApprovalChoice::Allow, true}, {ApprovalChoice::AllowAlways, true}};
  std::size_t asked = 0;
  for (const auto& c : cases) {
    auto f = start("a", Json{{"command", "echo hi"}, {"cwd", "."}});
    ASSERT_TRUE(app->wait_kind("approval", ++asked));
    EXPECT_EQ(app->of_kind("approval").back(), (Json{{"callId", "a"}, {"command", "echo hi"}, {"cwd", "."}}));
    run(answer_approval(*session, "a", c.choice));
    auto out = f.get();
    EXPECT_EQ(out.content, c.runs ? "exit_code: 0\nhi\n" : std::string(kDeniedByUser));
    if (!c.runs) {
      EXPECT_TRUE(journal_of_kind("command").empty());
      EXPECT_EQ(checkpoints(), 1u);
    }
  }
  // Remembered by exact text: the same text runs at once, an extra space asks again.
  EXPECT_EQ(start("b", Json{{"command", "echo hi"}}).get().content, "exit_code: 0\nhi\n");
  EXPECT_EQ(app->of_kind("approval").size(), asked);
  auto spaced = start("c", Json{{"command", "echo  hi"}});
  ASSERT_TRUE(app->wait_kind("approval", asked + 1));
  EXPECT_EQ(app->of_kind("approval").back()["cwd"], ".");
  run(answer_approval(*session, "unknown", ApprovalChoice::Allow));
  run(deny_all_approvals(*session));
  EXPECT_EQ(spaced.get().content, kDeniedByUser);
}

// Where the policy knows why it asks, the question says so; the page is tested against this event.
TEST_F(CommandToolTest, AQuestionSaysWhyThePolicyAsks) {
  start_session(ApprovalMode::SafeAuto);
  put("sub/notes.txt", "notes\n");
  auto asked = start("r1", Json{{"command", "ls -RL sub"}, {"cwd", "."}});
  ASSERT_TRUE(app->wait_kind("approval", 1));
  const Json question = app->of_kind("approval").back();
  EXPECT_EQ(question, (Json{{"callId", "r1"},
                            {"command", "ls -RL sub"},
                            {"cwd", "."},
                            {"reason", "lệnh liệt kê đi theo liên kết, có thể ra ngoài dự án"}}));
  testing::check_native_example("buyer-session/approval/reason", Json{{"kind", "approval"}, {"payload", question}});
  run(answer_approval(*session, "r1", ApprovalChoice::Allow));
  EXPECT_EQ(asked.get().content, "exit_code: 0\nsub:\nnotes.txt\n");
}

TEST_F(CommandToolTest, QuestionsWaitingTogetherAreAnsweredByTheirIds) {
  start_session(ApprovalMode::Ask);
  auto one = start("q1", Json{{"command", "echo one"}});
  auto two = start("q2", Json{{"command", "echo two"}});
  ASSERT_TRUE(app->wait_kind("approval", 2));
  run(answer_approval(*session, "q2", ApprovalChoice::Allow));
  EXPECT_EQ(two.get().content, "exit_code: 0\ntwo\n");
  EXPECT_EQ(one.wait_for(100ms), std::future_status::timeout) << "the other question was answered too";
  run(answer_approval(*session, "q1", ApprovalChoice::Deny));
  EXPECT_EQ(one.get().content, kDeniedByUser);
}

TEST_F(CommandToolTest, ShellThatCannotStartIsReportedAndJournaled) {
  start_session(ApprovalMode::Auto);
  testing::ScopedEnv path("PATH", (tmp / "no-bin").string());
  auto out = call("echo hi");
  EXPECT_EQ(out.content, "SPAWN_FAILED: No such file or directory");
  EXPECT_FALSE(out.ok);
  ASSERT_EQ(journal_of_kind("command").size(), 1u);
  EXPECT_EQ(journal_of_kind("command")[0]["exitCode"], "");
}

TEST_F(CommandToolTest, ReplacedOrLateQuestionsAreDeclined) {
  start_session(ApprovalMode::Ask);
  auto first = start("same", Json{{"command", "echo one"}});
  ASSERT_TRUE(app->wait_kind("approval", 1));
  auto second = start("same", Json{{"command", "echo two"}});
  EXPECT_EQ(first.get().content, kDeniedByUser);
  ASSERT_TRUE(app->wait_kind("approval", 2));
  run(answer_approval(*session, "same", ApprovalChoice::Allow));
  EXPECT_EQ(second.get().content, "exit_code: 0\ntwo\n");

  session->approval_limit = 50ms;
  EXPECT_EQ(start("late", Json{{"command", "echo late"}}).get().content, kDeniedByUser);

  // Once the session is ending nothing more is asked: the question would outlive the shutdown's answers.
  const auto asked = app->of_kind("approval").size();
  session->ending = true;
  EXPECT_EQ(start("after", Json{{"command", "echo after"}}).get().content, kDeniedByUser);
  EXPECT_EQ(app->of_kind("approval").size(), asked);
}

}  // namespace
}  // namespace pelko::workspace::tools
