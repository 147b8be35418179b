// The real window against the fake marketplace: a seller with a fake agent on PATH runs the quick setup and is
// shown online; a buyer exports a past conversation and the file is written where the save dialog said.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "helpers/fixtures.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"
#include "support/ids.hpp"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";


class PageRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    PELKO_NEEDS_REAL_WINDOW();
    market_ = std::make_unique<Marketplace>();
  }

  void start(EnvOverrides extra) {
    EnvOverrides env{{"HOME", home_.path().string()},
                     {"XDG_DATA_HOME", (home_ / "data").string()},
                     {"XDG_CACHE_HOME", (home_ / "cache").string()},
                     {"PELKO_PROFILE", profile_},
                     {"PELKO_API_URL", market_->url() + "/"}};
    for (auto& [key, value] : extra) env[key] = value;
    session_ = std::make_unique<WebDriverSession>(env);
    ASSERT_TRUE(session_->ok()) << session_->failure();
    ASSERT_TRUE(session_->wait_until("return !!window.__PELKO__ && document.body.innerText.includes('Đăng nhập');"));
  }

  // Signs in through the app's own command, then opens the path as a fresh page (the session is restored).
  void sign_in_and_open(const Json& login, const std::string& path) {
    auto answer = session_->execute("const done = arguments[arguments.length - 1];"
                                    "window.__PELKO__.invoke('login', " + json::dump(login) +
                                        ").then(() => done('ok'), e => done(String(e)));",
                                    true);
    ASSERT_EQ(answer.value_or(Json()), "ok") << session_->last_error();
    session_->execute("location.href = " + json::dump(Json(path)) + ";");
  }

  bool shows(const std::string& text, std::chrono::milliseconds timeout = 30s) {
    return session_->wait_until("return document.body.innerText.includes(" + json::dump(Json(text)) + ");", timeout);
  }

  void click(const std::string& xpath) {
    auto found = session_->post("/element", Json{{"using", "xpath"}, {"value", xpath}});
    ASSERT_TRUE(found) << xpath << ": " << session_->last_error();
    ASSERT_TRUE(session_->post("/element/" + (*found)[kElement].get<std::string>() + "/click", Json::object()))
        << session_->last_error();
  }

  std::string text() { return session_->execute("return document.body.innerText;").value_or(Json("")).dump(); }

  TempDir home_;
  std::string profile_ = "P" + ids::uuid_v4().substr(0, 8);
  std::unique_ptr<Marketplace> market_;
  std::unique_ptr<WebDriverSession> session_;
};

TEST_F(PageRoads, SellerQuickSetupWithAFakeAgentIsShownOnline) {
  if (!fixture_installed("agents")) GTEST_SKIP() << "run scripts/install-fixtures.sh";
  // The fake agent answers the safety probe's turn by calling the workspace tool it is given.
  const Json out_init = {{"out", {{"type", "system"}, {"subtype", "init"}, {"model", "m"},
                                  {"tools", {"mcp__ws__workspace_info", "mcp__ws__read_file"}}}}};
  const Json scenario = {
      {"start", {out_init}},
      {"turns", {{Json{{"call", {{"name", "workspace_info"}, {"arguments", Json::object()}}}},
                  Json{{"out", {{"type", "result"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}}}}}}};
  home_.write("agent/scenario.json", json::dump(scenario));
  start({{"PATH", fixture_dir("agents").string() + ":/usr/bin:/bin"},
         {"CLAUDE_CONFIG_DIR", (home_ / "agent").string()},
         {"CODEX_HOME", (home_ / "agent").string()},
         {"PELKO_BRIDGE_EXE", PELKO_APP_EXE}});
  sign_in_and_open({{"email", "bob@example.com"}, {"password", "hunter2"}, {"totp", "123456"}}, "/seller/setup");

  ASSERT_TRUE(shows("Claude Code")) << text();
  ASSERT_TRUE(shows(fixture_dir("agents").string())) << text();
  click("//button[normalize-space(.)='Kiểm tra & Bật xả quota ngay']");

  // Probe, registration and the quick setup run; the dashboard shows this machine taking customers.
  ASSERT_TRUE(session_->wait_until("return location.pathname === '/seller';", 120s)) << text();
  ASSERT_TRUE(shows("Đang trực tuyến – sẵn sàng nhận khách")) << text();
  EXPECT_TRUE(shows("claude-code v")) << text();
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
}

TEST_F(PageRoads, HistoryExportWritesItsFile) {
  const auto history = home_ / "data" / ("Pelko-" + profile_) / "history";
  std::filesystem::create_directories(history);
  home_.write("data/Pelko-" + profile_ + "/history/ord-77.jsonl",
              R"({"ts":"2026-12-09T07:00:00Z","kind":"prompt","data":{"text":"Viết README"}})" "\n"
              R"({"ts":"2026-12-09T07:00:05Z","kind":"assistant","data":{"text":"Đã viết **README.md**."}})" "\n"
              R"({"ts":"2026-12-09T07:00:06Z","kind":"command","data":{"command":"ls","exitCode":0}})" "\n");
  const auto saved = home_ / "Tài liệu" / "phiên.md";
  std::filesystem::create_directories(saved.parent_path());
  const auto answers = home_.write("answers.json", json::dump(Json{{"save", {saved.string()}}}));
  start({{"PELKO_TEST_DIALOG_ANSWERS", answers.string()}});
  sign_in_and_open({{"email", "alice@example.com"}, {"password", "correct horse"}}, "/history");

  ASSERT_TRUE(shows("Viết README")) << text();
  click("//button[.//span[normalize-space(.)='Viết README']]");
  ASSERT_TRUE(shows("Đã viết README.md.")) << text();
  click("//button[normalize-space(.)='Xuất Markdown']");

  const std::string expected = "### Bạn\nViết README\n\n### AI\nĐã viết **README.md**.\n\n> `ls` → exit 0\n";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (read_file(saved) != expected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(saved), expected);
  const Json asked = json::parse(read_file(answers)).value_or(Json())["asked"];
  ASSERT_EQ(asked.size(), 1u) << asked;
  EXPECT_EQ(asked[0]["args"]["suggestedName"], "pelko-ord-77.md");
  EXPECT_EQ(session_->execute("return location.pathname;").value_or(Json()), "/history");
}

}  // namespace
}  // namespace pelko::testing

#endif
