#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/registry.hpp"
#include "helpers/headless.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::lib {
namespace {

using namespace app;

using testing::Headless;
using testing::read_file;
using testing::TempDir;

TEST(BridgeSwitch, OnlyTheExactFirstArgument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool bridge;
  } cases[] = {
      {"alone", {"pelko", "--mcp-bridge"}, true},
      {"with pipe and token", {"pelko", "--mcp-bridge", "p", "t", "extra"}, true},
      {"upper case", {"pelko", "--MCP-BRIDGE"}, false},
      {"with value", {"pelko", "--mcp-bridge=x"}, false},
      {"second position", {"pelko", "x", "--mcp-bridge"}, false},
      {"no arguments", {"pelko"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bridge_invocation(c.args), c.bridge) << c.name;
}

// A throwaway home for each launched driver, so nothing touches the developer's own data folder.
std::map<std::string, std::optional<std::string>> isolated_env(const TempDir& home,
                                                               std::optional<std::string> profile) {
  return {{"HOME", home.path().string()},
          {"XDG_DATA_HOME", (home.path() / "data").string()},
          {"PELKO_PROFILE", std::move(profile)},
          {"PELKO_API_URL", "http://127.0.0.1:9"}};
}

TEST(Startup, BridgeModeWithNoFurtherArgumentsNeverStartsTheApp) {
  TempDir home;
  Headless bridge(isolated_env(home, std::nullopt), {"--mcp-bridge"});
  const int status = bridge.finish();
  EXPECT_NE(status, 0);
  EXPECT_NE(bridge.stderr_text().find("pelko bridge error: "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home / "data"));
}

TEST(Startup, HeadlessAnswersEveryCommandName) {
  TempDir home;
  Headless app(isolated_env(home, "T1"));
  for (const auto& e : command_table()) {
    // Calls that would reach out or change the machine are only sent when they cannot act: no arguments.
    auto reply = app.call(std::string(e.name), Json::object());
    EXPECT_TRUE(reply.ok || !reply.error.empty()) << e.name;
  }
  auto unknown = app.call("Login");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "command Login not found");
  EXPECT_EQ(app.finish(), 0);
}

TEST(Startup, SecondLaunchOfOneProfileExitsQuietlyAndCreatesNothing) {
  TempDir home;
  Headless first(isolated_env(home, "Test2"));
  ASSERT_FALSE(first.call("default_policy").error.starts_with("command"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "Pelko-Test2" / "instance.lock"));

  Headless second(isolated_env(home, "Test2"));
  EXPECT_EQ(second.finish(), 0);
  EXPECT_NE(
      second.stderr_text().find("Pelko profile 'Test2' is already running \u2013 exiting this duplicate instance."),
      std::string::npos);
  // The first is unaffected.
  EXPECT_FALSE(first.call("default_policy").error.starts_with("command"));
  EXPECT_EQ(first.finish(), 0);

  // After the first ends, a new start succeeds although the lock file is still on disk.
  Headless third(isolated_env(home, "Test2"));
  EXPECT_FALSE(third.call("default_policy").error.starts_with("command"));
  EXPECT_EQ(third.finish(), 0);
}

TEST(Startup, AnEmptyProfileIsNoProfile) {
  TempDir home;
  Headless app(isolated_env(home, std::string()));
  EXPECT_FALSE(app.call("default_policy").error.starts_with("command"));
  EXPECT_EQ(app.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "Pelko" / "instance.lock"));
}

// A set but invalid profile is refused: running with the default profile instead would mix a test or second
// account into the user's real data and keyring.
TEST(Startup, AnInvalidProfileIsRefused) {
  struct Case {
    std::string value;
    std::string says;
  };
  std::vector<Case> cases;
  for (const char* value : {"dev-1", "a_b", "a b", "t\xc3\xa9st"})
    cases.push_back({value, "PELKO_PROFILE=\"" + std::string(value) + "\" không phải tên hồ sơ hợp lệ"});
  // Letters and digits only, but too long to be part of a folder's name: the name is at fault, not the data folder.
  cases.push_back({std::string(300, 'a'),
                   "PELKO_PROFILE dài 300 ký tự, quá dài để làm tên hồ sơ: tên hồ sơ dài tối đa "
                   "249 ký tự"});
  for (const auto& c : cases) {
    TempDir home;
    Headless app(isolated_env(home, c.value));
    EXPECT_EQ(app.finish(), 1) << c.value;
    EXPECT_NE(app.stderr_text().find(c.says), std::string::npos) << app.stderr_text();
    EXPECT_EQ(app.stderr_text().find("thư mục dữ liệu " + home.path().string()), std::string::npos)
        << app.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data")) << c.value;
  }
  // The longest name that fits is a profile like any other.
  TempDir home;
  Headless app(isolated_env(home, std::string(249, 'a')));
  EXPECT_FALSE(app.call("default_policy").error.starts_with("command"));
  EXPECT_EQ(app.finish(), 0);
}

// A data folder that cannot be made or written to is said, with a failing status, with or without a profile.
TEST(Startup, AnUnwritableDataFolderIsSaid) {
  for (std::optional<std::string> profile : {std::optional<std::string>(), std::optional<std::string>("Blocked")}) {
    TempDir home;
    home.write("data", "a file where the data folder's parent should be");
    Headless app(isolated_env(home, profile));
    EXPECT_EQ(app.finish(), 1);
    const std::string folder = (home.path() / "data" / (profile ? "Pelko-" + *profile : "Pelko")).string();
    EXPECT_NE(app.stderr_text().find("Không ghi được vào thư mục dữ liệu " + folder + " ("), std::string::npos)
        << app.stderr_text();
    EXPECT_EQ(app.stderr_text().find("already running"), std::string::npos);
  }
}

TEST(Startup, HelpAndVersionPrintAndEnd) {
  struct Case {
    std::vector<std::string> args;
    const char* starts;
  } cases[] = {
      {{"--version"}, "Pelko " PELKO_VERSION "\n"},
      {{"--help"}, "Cách dùng: pelko"},
      {{"-h"}, "Cách dùng: pelko"},
      {{"project", "--version"}, "Pelko "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"pelko"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto answer = command_line_answer(argv);
    ASSERT_TRUE(answer) << c.args.back();
    EXPECT_TRUE(answer->starts_with(c.starts)) << *answer;
  }
  EXPECT_FALSE(command_line_answer({"pelko"}));
  EXPECT_FALSE(command_line_answer({"pelko", "--Version", "-help"}));

  // The real executable prints on standard output and starts nothing, even with a profile already running.
  TempDir home;
  testing::Process version({PELKO_HEADLESS_EXE, "--version"}, isolated_env(home, std::string("dev-1")));
  EXPECT_EQ(version.wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(version.output(), "Pelko " PELKO_VERSION "\n");
  EXPECT_FALSE(std::filesystem::exists(home / "data"));
}

TEST(Startup, UnknownOptionsAreRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* refused;  // the option named, or nullptr when the command line is taken
  } cases[] = {
      {{"--bogus-flag"}, "--bogus-flag"},
      {{"-x"}, "-x"},
      {{"--Version"}, "--Version"},
      {{"--mcp-bridgex", "project"}, "--mcp-bridgex"},  // the bridge switch is exact
      {{"project", "--mcp-bridge"}, "--mcp-bridge"},    // and only the first argument
      {{"--help", "--bogus-flag"}, "--bogus-flag"},     // refused before any answer
      {{"--version", "--bogus-flag"}, "--bogus-flag"},
      {{"--help"}, nullptr},
      {{"-h"}, nullptr},
      {{"--version"}, nullptr},
      {{"--automation"}, nullptr},
      {{"project", "notes.md"}, nullptr},  // arguments that are not options go to the running window as before
      {{"-"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"pelko"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto refusal = command_line_refusal(argv);
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    if (!c.refused) {
      EXPECT_FALSE(refusal) << shown << ": " << refusal.value_or("");
      continue;
    }
    ASSERT_TRUE(refusal) << shown;
    EXPECT_NE(refusal->find(std::string("\"") + c.refused + "\""), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("Cách dùng: pelko"), std::string::npos) << *refusal;
  }

  // The real executable says so on standard error, ends with status 2 and starts nothing.
  TempDir home;
  testing::Process bogus({PELKO_HEADLESS_EXE, "--bogus-flag"}, isolated_env(home, std::string("dev-1")));
  EXPECT_EQ(bogus.wait(std::chrono::seconds(30)), 2);
  EXPECT_NE(bogus.output().find("--bogus-flag"), std::string::npos) << bogus.output();
  EXPECT_NE(bogus.output().find("Cách dùng: pelko"), std::string::npos) << bogus.output();
  EXPECT_FALSE(std::filesystem::exists(home / "data"));
}

#ifdef PELKO_APP_EXE
#ifdef PELKO_TEST_BUILD
// Started from a launcher nobody reads standard error: with a display, the window app also says why it does not
// start in a message box (here the test build's stand-in for it records what it would have shown).
TEST(Startup, TheAppShowsWhyItDoesNotStart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  struct Case {
    std::optional<std::string> profile;
    bool blocked_data;
    std::string says;
  } cases[] = {
      {std::string("dev-1"), false, "PELKO_PROFILE=\"dev-1\" không phải tên hồ sơ hợp lệ"},
      {std::nullopt, true, "Không ghi được vào thư mục dữ liệu "},
  };
  for (const auto& c : cases) {
    TempDir home;
    if (c.blocked_data) home.write("data", "a file where the data folder's parent should be");
    auto env = isolated_env(home, c.profile);
    env["PELKO_TEST_DIALOG_ANSWERS"] = home.write("answers.json", "{}").string();
    env["XDG_RUNTIME_DIR"] = home.path().string();
    testing::Process app({PELKO_APP_EXE}, env);
    EXPECT_EQ(app.wait(std::chrono::seconds(60)), 1) << app.output();
    EXPECT_NE(app.output().find(c.says), std::string::npos) << app.output();
    const auto answers = json::parse(read_file(home / "answers.json")).value_or(Json());
    ASSERT_TRUE(answers.contains("asked")) << answers;
    ASSERT_EQ(answers["asked"].size(), 1u) << answers;
    EXPECT_EQ(answers["asked"][0]["kind"], "message");
    EXPECT_NE(json::str(answers["asked"][0]["args"], "message").find(c.says), std::string::npos) << answers;
  }
}
#endif

TEST(Startup, WithoutADisplayTheAppSaysItNeedsOne) {
  TempDir home;
  auto env = isolated_env(home, std::string("NoDisplay"));
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  testing::Process app({PELKO_APP_EXE}, env);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 1);
  EXPECT_NE(app.output().find("Pelko cần một màn hình đồ họa"), std::string::npos) << app.output();
}
#endif

}  // namespace
}  // namespace pelko::lib
