// buyer_handoff end to end: the headless driver signed in to the fake marketplace, which records the report.
#include <gtest/gtest.h>

#include "files/text_codec.hpp"
#include "helpers/headless.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"
#include "support/ids.hpp"

namespace pelko::commands {
namespace {

// The handoff report is sent to the marketplace, but its failure never changes what the command
// returns.
TEST(HandoffCommand, ReportsDigestAndSizeAndIgnoresTheReply) {
  testing::Marketplace market;
  testing::TempDir home;
  // A fresh home and a random "T"-prefixed profile keep this run's credentials apart from other
  // tests; the API URL ends with a slash.
  testing::Headless app({{"HOME", home.path().string()},
                         {"XDG_DATA_HOME", (home.path() / "data").string()},
                         {"PELKO_PROFILE", "T" + ids::uuid_v4().substr(0, 8)},
                         {"PELKO_API_URL", market.url() + "/"}});
  auto signed_in = app.call("login", Json{{"email", "alice@example.com"}, {"password", "correct horse"}});
  ASSERT_TRUE(signed_in.ok) << signed_in.error;
  ASSERT_TRUE(app.call("journal_pin", Json{{"orderId", "ord-1"}, {"text", "Giữ API v1"}}).ok);

  auto first = app.call("buyer_handoff", Json{{"orderId", "ord-1"}});
  ASSERT_TRUE(first.ok) << first.error;
  std::string markdown = first.result["markdown"];
  // A pinned journal text shows up as a bulleted line in the markdown.
  EXPECT_NE(markdown.find("- Giữ API v1\n"), std::string::npos);
  auto reports = market.wait_for("requests", "path=/api/v1/handoffs&method=POST");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(
      reports[0]["body"],
      Json({{"fromOrderId", "ord-1"}, {"packageHash", files::sha256_hex(markdown)}, {"sizeBytes", markdown.size()}}));

  // A 500 reply and then a hang-up: the command still succeeds with the same markdown.
  market.script(Json{{"method", "POST"}, {"path", "/api/v1/handoffs"}, {"status", 500}, {"body", {{"code", "X"}}}});
  auto second = app.call("buyer_handoff", Json{{"orderId", "ord-1"}});
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.result["markdown"], markdown);
  market.script(Json{{"method", "POST"}, {"path", "/api/v1/handoffs"}, {"hangUp", true}});
  EXPECT_TRUE(app.call("buyer_handoff", Json{{"orderId", "ord-1"}}).ok);
}

}  // namespace
}  // namespace pelko::commands
