#include <gtest/gtest.h>

#include <fstream>

#include "helpers/headless.hpp"
#include "helpers/temp_dir.hpp"
#include "lib/registry.hpp"
#include "lib/startup.hpp"

namespace pelko::lib {
namespace {

using testing::Headless;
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
  EXPECT_NE(second.stderr_text().find("Pelko profile 'Test2' is already running \u2013 exiting this duplicate instance."),
            std::string::npos);
  // The first is unaffected.
  EXPECT_FALSE(first.call("default_policy").error.starts_with("command"));
  EXPECT_EQ(first.finish(), 0);

  // After the first ends, a new start succeeds although the lock file is still on disk.
  Headless third(isolated_env(home, "Test2"));
  EXPECT_FALSE(third.call("default_policy").error.starts_with("command"));
  EXPECT_EQ(third.finish(), 0);
}

TEST(Startup, InvalidProfileNamesBehaveAsNoProfile) {
  for (const char* value : {"", "dev-1", "a_b", "a b", "t\xc3\xa9st"}) {
    TempDir home;
    Headless app(isolated_env(home, std::string(value)));
    app.call("default_policy");
    EXPECT_EQ(app.finish(), 0) << value;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "Pelko" / "instance.lock")) << value;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
      EXPECT_EQ(entry.path().filename().string().find("Pelko-"), std::string::npos) << value;
  }
}

}  // namespace
}  // namespace pelko::lib
