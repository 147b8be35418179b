// The real window against the fake marketplace: a seller with a fake agent on PATH runs the quick setup and is
// shown online, then serves a buyer's order (a pelko-headless buyer) and finds what it earned once the order is
// settled; a buyer exports a past conversation and the file is written where the save dialog said.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "helpers/fixtures.hpp"
#include "helpers/page_driver.hpp"
#include "helpers/process.hpp"
#include "helpers/rented_road.hpp"
#include "workspace/policy.hpp"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

// Signs in through the app's own command, then opens the path as a fresh page (the session is restored).
void sign_in_and_open(WebDriverSession& session, const Json& login, const std::string& path) {
  auto answer = session.execute(
      "const done = arguments[arguments.length - 1];"
      "window.__PELKO__.invoke('login', " +
          json::dump(login) + ").then(() => done('ok'), e => done(String(e)));",
      true);
  ASSERT_EQ(answer.value_or(Json()), "ok") << session.last_error();
  session.execute("location.href = " + json::dump(Json(path)) + ";");
}

class PageSellerSetup : public PageTest {
 protected:
  void SetUp() override {
    if (!fixture_installed("agents")) GTEST_SKIP() << "run scripts/install-fixtures.sh";
    // The fake agent answers the safety probe's turn by calling the workspace tool it is given.
    const Json out_init = {{"out",
                            {{"type", "system"},
                             {"subtype", "init"},
                             {"model", "m"},
                             {"tools", {"mcp__ws__workspace_info", "mcp__ws__read_file"}}}}};
    const Json scenario = {
        {"start", {out_init}},
        {"turns",
         {{Json{{"call", {{"name", "workspace_info"}, {"arguments", Json::object()}}}},
           Json{{"out", {{"type", "result"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}}}}}}};
    home_.write("agent/scenario.json", json::dump(scenario));
    PageTest::SetUp();
  }

  EnvOverrides extra_env() override {
    return {{"PATH", fixture_dir("agents").string() + ":/usr/bin:/bin"},
            {"CLAUDE_CONFIG_DIR", (home_ / "agent").string()},
            {"CODEX_HOME", fake_codex_home(home_ / "agent").string()},
            {"PELKO_BRIDGE_EXE", PELKO_APP_EXE}};
  }
};

class PageHistoryExport : public PageTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_dir() / "history");
    home_.write("data/Pelko-" + profile_ + "/history/ord-77.jsonl",
                R"({"ts":"2026-12-09T07:00:00Z","kind":"prompt","data":{"text":"Viết README"}})"
                "\n"
                R"({"ts":"2026-12-09T07:00:05Z","kind":"assistant","data":{"text":"Đã viết **README.md**."}})"
                "\n"
                R"({"ts":"2026-12-09T07:00:06Z","kind":"command","data":{"command":"ls","exitCode":0}})"
                "\n");
    std::filesystem::create_directories(saved().parent_path());
    home_.write("answers.json", json::dump(Json{{"save", {saved().string()}}}));
    PageTest::SetUp();
  }

  EnvOverrides extra_env() override { return {{"PELKO_TEST_DIALOG_ANSWERS", answers().string()}}; }
  std::filesystem::path answers() const { return home_ / "answers.json"; }
  std::filesystem::path saved() const { return home_ / "Tài liệu" / "phiên.md"; }
};

TEST_F(PageSellerSetup, QuickSetupWithAFakeAgentIsShownOnline) {
  ASSERT_TRUE(shows("Đăng nhập Pelko"));
  sign_in_and_open(*session_, {{"email", "bob@example.com"}, {"password", "hunter2"}, {"totp", "123456"}},
                   "/seller/setup");

  ASSERT_TRUE(shows("Claude Code")) << page_text();
  ASSERT_TRUE(shows(fixture_dir("agents").string())) << page_text();
  click_xpath("//button[normalize-space(.)='Kiểm tra & Bật xả quota ngay']");

  // Probe, registration and the quick setup run; the dashboard shows this machine taking customers.
  ASSERT_TRUE(session_->wait_until("return location.pathname === '/seller';", 120s)) << page_text();
  ASSERT_TRUE(shows("Đang trực tuyến – sẵn sàng nhận khách")) << page_text();
  EXPECT_TRUE(shows("claude-code v")) << page_text();
  const Json setup = market_->requests("/api/v1/seller/quick-setup");
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0]["body"]["sellerDailyCapVnd"], 10000);
  EXPECT_EQ(setup[0]["body"]["pricePer1000Cu"], 5);
  int registered = 0;
  for (const auto& r : market_->requests("/api/v1/seller/machines")) {
    if (r["method"] != "POST") continue;
    ++registered;
    EXPECT_FALSE(json::str(r["body"], "displayName").empty()) << "a blank name is the host name";
  }
  EXPECT_EQ(registered, 1);

  // Run again: the setup says the machine is set up, checks the agent, and keeps the machine's name and listing.
  click_link("Thiết lập nhanh");
  ASSERT_TRUE(shows("Máy này đã được thiết lập")) << page_text();
  ASSERT_TRUE(shows("Claude Code: đã có gói")) << page_text();
  click_xpath("//button[normalize-space(.)='Kiểm tra lại CLI']");
  ASSERT_TRUE(session_->wait_until("return location.pathname === '/seller';", 120s)) << page_text();
  EXPECT_EQ(market_->requests("/api/v1/seller/quick-setup").size(), 1u) << "nothing public duplicated";
  std::vector<std::string> names;
  for (const auto& r : market_->requests("/api/v1/seller/machines")) {
    if (r["method"] == "POST") names.push_back(json::str(r["body"], "displayName"));
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], names[0]) << "the machine keeps its name";
}

TEST_F(PageSellerSetup, ServesAnOrderAndShowsWhatItEarned) {
  PELKO_NEEDS_FAKE_AGENTS();
  FakeRelay relay;
  use_relay(*market_, relay);
  ASSERT_TRUE(shows("Đăng nhập Pelko"));
  sign_in_and_open(*session_, {{"email", "bob@example.com"}, {"password", "hunter2"}, {"totp", "123456"}},
                   "/seller/setup");
  ASSERT_TRUE(shows("Claude Code")) << page_text();
  click_xpath("//button[normalize-space(.)='Kiểm tra & Bật xả quota ngay']");
  ASSERT_TRUE(session_->wait_until("return location.pathname === '/seller';", 120s)) << page_text();
  ASSERT_TRUE(shows("Đang trực tuyến – sẵn sàng nhận khách")) << page_text();

  // The session's one turn: 120,000 + 5 × 16,000 = 200,000 units at 5đ per 1000 cost 1.000đ, of which the seller
  // earns 85 %.
  using namespace agent_script;
  const Json init = out({{"type", "system"}, {"subtype", "init"}, {"model", "m"}, {"tools", {"mcp__ws__read_file"}}});
  home_.write("agent/scenario.json",
              json::dump(Json{
                  {"start", {init}},
                  {"turns",
                   {{call("read_file", {{"path", "README.md"}}), claude_answer("Đã đọc README."),
                     out({{"type", "result"}, {"usage", {{"input_tokens", 120000}, {"output_tokens", 16000}}}})}}}}));

  // A buyer rents bob's Claude listing, works one turn on his machine and ends the order.
  HeadlessApp buyer(*market_);
  const auto project = buyer.home.path() / "project";
  buyer.home.write("project/README.md", "# Demo\n");
  ASSERT_TRUE(buyer->call("login", {{"email", "alice@example.com"}, {"password", "correct horse"}}).ok);
  auto rented =
      buyer->call("api_request", {{"method", "POST"}, {"path", "/api/v1/orders"}, {"body", {{"listingId", "l-1"}}}});
  ASSERT_TRUE(rented.ok) << rented.error;
  const std::string order = json::str(rented.result, "id");
  const Json policy = json::parse(json::dump(workspace::to_json(workspace::default_policy_config()))).value();
  auto started = buyer->call("buyer_start", {{"orderId", order}, {"root", project.string()}, {"policy", policy}});
  ASSERT_TRUE(started.ok) << started.error;
  buyer.until(
      "buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; }, 60s);
  ASSERT_TRUE(buyer->call("buyer_send", {{"text", "Đọc README"}}).ok);
  buyer.until(
      "buyer-session", "event", [](const Json& e) { return e["kind"] == "turn_completed"; }, 60s);
  market_->wait_for("frames", "type=session.usage&dir=in", 1, 30s);
  ASSERT_TRUE(buyer->call("buyer_end", {{"orderId", order}}).ok);

  // The seller's earnings: the order's 850đ added to what was pending (45.000đ), with its movement.
  click_xpath("//a[normalize-space(.)='Doanh thu & Rút tiền']");
  ASSERT_TRUE(shows("+850", 30s)) << page_text();
  EXPECT_TRUE(
      session_->wait_until("const l = [...document.querySelectorAll('*')].find(e => e.childElementCount === 0 && "
                           "e.textContent.trim() === 'Đang chờ mở khóa');"
                           "return !!l && l.parentElement.innerText.replace(/[^0-9]/g, '').startsWith('45850');"))
      << page_text();
  screenshots("page-seller-earnings");
  EXPECT_EQ(buyer->finish(), 0);
}

TEST_F(PageHistoryExport, WritesItsFile) {
  ASSERT_TRUE(shows("Đăng nhập Pelko"));
  sign_in_and_open(*session_, {{"email", "alice@example.com"}, {"password", "correct horse"}}, "/history");

  ASSERT_TRUE(shows("Viết README")) << page_text();
  click_xpath("//button[.//span[normalize-space(.)='Viết README']]");
  ASSERT_TRUE(shows("Đã viết README.md.")) << page_text();
  click_xpath("//button[normalize-space(.)='Xuất Markdown']");

  const std::string expected = "### Bạn\nViết README\n\n### AI\nĐã viết **README.md**.\n\n> `ls` → exit 0\n";
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (read_file(saved()) != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(saved()), expected);
  const Json asked = json::parse(read_file(answers())).value_or(Json())["asked"];
  ASSERT_EQ(asked.size(), 1u) << asked;
  EXPECT_EQ(asked[0]["args"]["suggestedName"], "pelko-ord-77.md");
  EXPECT_EQ(session_->execute("return location.pathname;").value_or(Json()), "/history");
}

}  // namespace
}  // namespace pelko::testing

#endif
