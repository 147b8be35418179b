// What the sessions of an app that crashed left on disk: their work folders (the bridge's token, the buyer's images)
// and their agents' homes (a Codex home with the rented conversation) go when the profile's next instance starts.
#include <gtest/gtest.h>

#include "helpers/headless.hpp"
#include "helpers/identity.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::seller {
namespace {

namespace fs = std::filesystem;

TEST(SellerLeftovers, GoWhenTheAppStarts) {
  testing::TempDir home;
  const std::string profile = testing::fresh_profile();
  const fs::path data = home.path() / "data" / ("Pelko-" + profile);
  const std::vector<std::string> left = {
      "sessions/s-crashed/.mcp.json",
      "sessions/probe-1/img_t1_0.png",
      "agent-homes/s-crashed/codex/.codex/sessions/2026/12/17/rollout-1.jsonl",
      "agent-homes/s-crashed/codex/.codex/auth.json",
      "agent-homes/probe-1/cache/claude-cli-nodejs/x/mcp-logs-ws/1.jsonl",
  };
  for (const auto& p : left) home.write(fs::relative(data / p, home.path()).string(), "x");
  home.write(fs::relative(data / "keep.txt", home.path()).string(), "the app's own");

  testing::Headless app(
      {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}, {"PELKO_PROFILE", profile}});
  ASSERT_TRUE(app.call("seller_state").ok) << app.stderr_text();
  for (const char* folder : {"sessions", "agent-homes"}) {
    EXPECT_TRUE(fs::exists(data / folder)) << folder;
    EXPECT_TRUE(fs::is_empty(data / folder)) << folder;
  }
  EXPECT_TRUE(fs::exists(data / "keep.txt")) << "nothing else of the data folder goes";
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace pelko::seller
