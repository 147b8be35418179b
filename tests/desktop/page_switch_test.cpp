// Switching machines in the real window: the buyer's session on bob's app (pelko-headless with a fake claude) runs
// a turn, bob's quota runs out, the picker offers carol, a second seller with her own app, and the work goes on
// there: one new order linked to the first, the handoff and the resume turn reaching carol's agent once, and one
// conversation holding both sessions.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <string>

#include "helpers/page_road.hpp"

namespace pelko::testing {
namespace {

using namespace agent_script;
using namespace std::chrono_literals;

constexpr const char* kResumePrompt = "Hãy đọc lại ngữ cảnh & câu trả lời gần nhất từ phiên trước";

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

using PageSwitch = RentedPageTest;

TEST_F(PageSwitch, QuotaRunsOutAndTheWorkGoesOnWithAnotherSeller) {
  FakeRelay relay;
  use_relay(*market_, relay);
  // Carol sells Claude Code too; her listing stands beside bob's.
  market_->post("accounts", Json{{"email", "carol@example.com"},
                                 {"password", "carol pass"},
                                 {"totp", "123456"},
                                 {"user", {{"id", "u-carol"}, {"displayName", "Carol"}}}});
  market_->post("market", Json{{"listings",
                                {{{"id", "l-1"}},
                                 {{"id", "l-carol"},
                                  {"slug", "claude-carol"},
                                  {"title", "Claude Code · máy Carol"},
                                  {"seller", {{"userId", "u-carol"}, {"displayName", "Carol"}}}}}}});
  const Json init =
      out({{"type", "system"}, {"subtype", "init"}, {"model", "m"}, {"tools", {"mcp__ws__workspace_info"}}});
  const Json done = out({{"type", "result"}, {"usage", {{"input_tokens", 5}, {"output_tokens", 7}}}});
  const Json probe = {{"start", {init}}, {"turns", {{call("workspace_info", Json::object()), done}}}};
  SellerApp bob(*market_);
  ASSERT_NO_FATAL_FAILURE(bob.go_online("claude-code", probe));
  SellerApp carol(*market_);
  ASSERT_NO_FATAL_FAILURE(carol.go_online("claude-code", probe, {"carol@example.com", "carol pass", "123456"}));
  // Bob's agent answers one turn, then its quota runs out.
  bob.scenario({{"start", {init}},
                {"turns",
                 {{claude_answer("Đã xem **README**."), done},
                  {out({{"type", "result"}, {"is_error", true}, {"result", "Claude AI usage limit reached"}})}}}});
  carol.scenario({{"start", {init}}, {"turns", {{claude_answer("Đã đọc bàn giao, làm tiếp."), done}}}});

  ASSERT_NO_FATAL_FAILURE(rent_for_project("claude-pro-bob", "o-1"));
  const std::string first_session = json::str(bob.until("seller-session", "started"), "sessionId");
  ASSERT_FALSE(first_session.empty());
  send("Xem README");
  ASSERT_TRUE(shows("Đã xem README.", 60s)) << page_text();
  // The answer is drawn as Markdown: the page's parser runs in a worker loaded from the app's own scheme, and a
  // worker that cannot start would leave every answer as plain text under a notice.
  EXPECT_TRUE(session_->wait_until(
      "return [...document.querySelectorAll('strong')].some((e) => e.textContent === 'README');", 60s))
      << page_text();
  EXPECT_EQ(page_text().find("Đoạn sau quá dài"), std::string::npos) << page_text();
  send("Viết thêm phần cài đặt");

  // The picker names bob's quota and offers carol first.
  const std::string candidate =
      "//*[@role='dialog']//*[@data-testid='switch-candidate'][1][.//span[normalize-space(.)='Carol']]";
  ASSERT_TRUE(shows("Bob vừa hết quota token", 60s)) << page_text();
  ASSERT_TRUE(shows_xpath(candidate, 60s)) << page_text();
  screenshot("page-switch-picker.png");
  click_xpath(candidate + "//button[normalize-space(.)='Chọn & tiếp tục']");
  ASSERT_TRUE(session_->wait_until("return !document.querySelector('[role=dialog]');", 60s)) << page_text();

  // Bob's order is ended and his agent stopped; one new order, on carol's listing.
  EXPECT_EQ(bob.until("seller-session", "ended"), (Json{{"sessionId", first_session}, {"reason", "order-ended"}}));
  market_->post("market", Json{{"order", {{"id", "o-1"}, {"status", "Completed"}}}});
  const Json rents = market_->get("requests?path=/api/v1/orders&method=POST");
  ASSERT_EQ(rents.size(), 2u) << rents;
  EXPECT_EQ(rents[1]["body"], (Json{{"listingId", "l-carol"}}));
  EXPECT_TRUE(market_->get("requests?path=/api/v1/orders/quick").empty());
  // The new order continues the first in the project's chain.
  const Json chains = read_page("return JSON.parse(localStorage.getItem('pelko-projects'))[0].chains;");
  ASSERT_TRUE(chains.is_object() && chains.size() == 1 && chains.begin().value() == "o-1")
      << chains << " " << session_->last_error();
  const std::string second_order = chains.begin().key();

  // The second session runs on carol's app; the handoff and the resume turn reach her agent once.
  const std::string second_session = json::str(carol.until("seller-session", "started"), "sessionId");
  const Json live = market_->post("sessions")["sessions"];
  ASSERT_EQ(live.size(), 1u) << live << "\nthe new order's session requests: "
                             << market_->get("requests?path=/api/v1/orders/" + second_order + "/sessions")
                             << "\nsession frames: " << market_->get("frames?type=session.start")
                             << market_->get("frames?type=session.event") << "\ngateway: " << market_->get("events");
  EXPECT_EQ(live[0]["sessionId"], second_session);
  EXPECT_EQ(live[0]["orderId"], second_order);
  EXPECT_EQ(live[0]["sellerUserId"], "u-carol");
  ASSERT_TRUE(shows("Đã đọc bàn giao, làm tiếp.", 60s)) << page_text();
  const auto turns_of = [](SellerApp& app) { return read_file(app.agent_dir() / "stdin.jsonl"); };
  const std::string to_carol = turns_of(carol);
  EXPECT_EQ(occurrences(to_carol, kResumePrompt), 1) << to_carol;
  EXPECT_EQ(occurrences(to_carol, "Bối cảnh từ phiên làm việc trước"), 1) << to_carol;
  EXPECT_NE(to_carol.find("Xem README"), std::string::npos) << "the handoff carries the first session: " << to_carol;
  EXPECT_EQ(occurrences(turns_of(bob), kResumePrompt), 0);

  // One conversation, holding both sessions.
  click_xpath("//nav[@aria-label='Hoạt động']//*[@aria-label='Hội thoại của dự án']");
  const std::string entries = "//*[normalize-space(.)='Hội thoại của dự án']/following-sibling::*//li";
  ASSERT_TRUE(shows_xpath(entries + "[contains(., '2 phiên')]")) << page_text();
  EXPECT_EQ(read_page("return document.evaluate(" + json::dump(Json("count(" + entries + ")")) +
                      ", document, null, XPathResult.NUMBER_TYPE, null).numberValue;"),
            1)
      << session_->last_error();
  screenshot("page-switch-conversations.png");
  // Nothing was sent twice meanwhile.
  EXPECT_EQ(occurrences(turns_of(carol), kResumePrompt), 1);

  EXPECT_EQ(bob->finish(), 0);
  EXPECT_EQ(carol->finish(), 0);
}

}  // namespace
}  // namespace pelko::testing

#endif
