// The real app window under the test display, driven through WebKitWebDriver: the embedded page under its
// security policy, the command bridge, navigation lock-down.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "assets/embedded.hpp"
#include "config/app_config.hpp"
#include "desktop/bridge_limits.hpp"
#include "helpers/http_server.hpp"
#include "helpers/minisign.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"
#include "support/encoding.hpp"
#include "updater/feed.hpp"

namespace pelko::desktop {
namespace {

using testing::TempDir;
using testing::WebDriverSession;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (std::system("command -v WebKitWebDriver >/dev/null 2>&1") != 0) GTEST_SKIP() << "no WebKitWebDriver";
    start();
  }

  void start() {
    session_.reset();
    testing::EnvOverrides env = {{"HOME", home_.path().string()},
                                 {"XDG_DATA_HOME", (home_ / "data").string()},
                                 {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                 {"PELKO_PROFILE", "WebDriver"},
                                 {"PELKO_API_URL", "http://127.0.0.1:9"}};
    for (const auto& [k, v] : extra_env_) env[k] = v;
    session_ = std::make_unique<WebDriverSession>(env);
    ASSERT_TRUE(session_->ok()) << session_->failure();
    ASSERT_TRUE(session_->wait_until("return document.readyState === 'complete' && !!window.__PELKO__"))
        << session_->last_error();
  }

  // Calls a command through the page's bridge: {"ok": true, "value": …} or {"ok": false, "error": "…"}.
  Json invoke(const std::string& name, const std::string& args_js = "{}") {
    auto v = session_->execute(
        "const done = arguments[arguments.length - 1];"
        "window.__PELKO__.invoke(" +
            json::dump(Json(name)) + ", " + args_js +
            ")"
            ".then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));",
        true);
    return v.value_or(Json{{"driver", session_->last_error()}});
  }

  TempDir home_;
  testing::EnvOverrides extra_env_;
  std::unique_ptr<WebDriverSession> session_;
};

// The app pointed at a loopback update feed whose package is signed with a key other than the configured one: the
// download runs (and reports its progress to the page as events) and the install is refused.
class WindowEventsTest : public WindowTest {
 protected:
  void SetUp() override {
    const auto key = testing::make_minisign_keys(home_, "configured");
    const auto other = testing::make_minisign_keys(home_, "other");
    const auto package = home_.write("release/pelko", std::string(300, 'p'));
    const std::string signature = testing::minisign_sign(other, package, "version:1.0.4");
    const Json manifest = {{"version", "1.0.4"},
                           {"notes", "Bản sửa lỗi"},
                           {"platforms",
                            {{updater::platform_key(),
                              {{"url", feed_.url("/pelko")}, {"signature", encoding::base64_encode(signature)}}}}}};
    feed_.answer("/latest.json", {200, json::dump(manifest)});
    feed_.answer("/pelko", {200, std::string(300, 'p'), true, {100, 200}});
    home_.write("install/pelko", "installed");
    extra_env_ = {{"PELKO_API_URL", std::nullopt},
                  {"PELKO_TEST_UPDATE_ENDPOINT", feed_.url("/latest.json")},
                  {"PELKO_TEST_UPDATE_PUBKEY", key.pub_base64()},
                  {"PELKO_TEST_UPDATE_TARGET", (home_ / "install" / "pelko").string()}};
    WindowTest::SetUp();
  }
  testing::HttpServer feed_;
};

TEST_F(WindowEventsTest, NativeEventsReachThePageWhileACommandRuns) {
  auto outcome = session_->execute(
      "const done = arguments[arguments.length - 1]; const got = [];"
      "window.__PELKO__.listen('update://progress', (e) => got.push(e)).then(() =>"
      "  window.__PELKO__.invoke('update_install', {}))"
      ".then(() => done({resolved: true}), (error) => done({error: String(error), got}));",
      true);
  ASSERT_TRUE(outcome) << session_->last_error();
  EXPECT_TRUE((*outcome)["error"].get<std::string>().starts_with("UPDATE_INSTALL|Cài bản cập nhật thất bại: "))
      << *outcome;
  const Json& got = (*outcome)["got"];
  ASSERT_FALSE(got.empty()) << *outcome;
  EXPECT_EQ(got.back()["event"], "update://progress");
  EXPECT_EQ(json::dump(got.back()["payload"]), R"({"downloaded":300,"total":300})");
  EXPECT_EQ(testing::read_file(home_ / "install" / "pelko"), "installed");
}

TEST_F(WindowTest, ServesThePageFromTheEmbeddedSchemeAndRoundTripsACommand) {
  auto url = session_->get("/url");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->get<std::string>().starts_with("pelko://app/")) << *url;

  auto status = invoke("update_check");
  ASSERT_EQ(status.value("ok", false), true) << status;
  EXPECT_EQ(json::dump(status["value"]),
            R"({"available":false,"busy":false,"currentVersion":"1.0.3","enabled":false,"notes":null,"version":null})");

  auto unknown = invoke("Default_policy");
  EXPECT_EQ(unknown.value("error", ""), "command Default_policy not found") << unknown;

  // Of the window's own services only the granted ones exist; the browser opens web addresses only.
  EXPECT_EQ(invoke("plugin:dialog|save").value("error", ""), "command plugin:dialog|save not found");
  EXPECT_EQ(invoke("plugin:opener|open_path", "{path: '/etc'}").value("error", ""),
            "command plugin:opener|open_path not found");
  EXPECT_EQ(invoke("plugin:opener|open_url", "{url: 'file:///etc/passwd'}").value("ok", true), false);
  EXPECT_EQ(
      session_->execute("return typeof window.confirm === 'function' && window.alert !== undefined;").value_or(false),
      true);

  auto argument_error = invoke("project_read_file", "{root: 7}");
  EXPECT_EQ(argument_error.value("ok", true), false) << argument_error;

  // Every in-page route reloads into the page shell.
  ASSERT_TRUE(session_->post("/url", Json{{"url", "pelko://app/seller/orders/abc"}})) << session_->last_error();
  ASSERT_TRUE(session_->wait_until("return document.readyState === 'complete' && !!window.__PELKO__"));
  EXPECT_EQ(invoke("update_check").value("ok", false), true);

  // The page renders into #root (the stand-in page has none and is shown as it is).
  EXPECT_TRUE(session_->wait_until("const r = document.getElementById('root'); return !r || r.children.length > 0;"))
      << session_->execute("return document.documentElement.outerHTML.slice(0, 2000);").value_or(Json());
  // Style sheets apply (served with a type WebKit accepts under nosniff).
  auto unstyled = session_->execute(
      "return Array.from(document.styleSheets).filter(s => s.href && s.cssRules.length === 0).map(s => s.href);");
  EXPECT_EQ(unstyled.value_or(Json()), Json::array()) << session_->last_error();
  auto shot = session_->get("/screenshot");
  ASSERT_TRUE(shot && shot->is_string()) << session_->last_error();
  auto png = encoding::base64_decode(shot->get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_GT(png->size(), 1000u);
  std::ofstream(std::filesystem::path(PELKO_BINARY_DIR) / "window-screenshot.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

TEST_F(WindowTest, PolicyBlocksForeignScriptsRequestsFramesAndNavigation) {
  // An inline script without its hash does not run.
  session_->execute(
      "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
      "document.body.appendChild(s);");
  EXPECT_EQ(session_->execute("return window.__inline === undefined;").value_or(false), true);

  // A request to any other origin is refused.
  auto fetched = session_->execute(
      "const done = arguments[arguments.length - 1];"
      "fetch('http://127.0.0.1:9/').then(() => done('loaded'), e => done('blocked'));",
      true);
  EXPECT_EQ(fetched.value_or(Json()), "blocked");

  // The bridge answers nothing that does not carry the page script's secret (what a subframe would send), and
  // its address is no page to open.
  auto forged = session_->execute(
      "const done = arguments[arguments.length - 1];"
      "fetch('pelko://app/.bridge', {method: 'POST', body: JSON.stringify({cmd: 'default_policy', args: {}})})"
      ".then(r => r.json()).then(done, e => done(String(e)));",
      true);
  ASSERT_TRUE(forged) << session_->last_error();
  EXPECT_EQ(forged->value("error", ""), "command refused") << *forged;
  auto opened = session_->execute(
      "const done = arguments[arguments.length - 1];"
      "fetch('pelko://app/.bridge').then(r => r.json()).then(done, e => done('no answer'));",
      true);
  ASSERT_TRUE(opened) << session_->last_error();
  EXPECT_EQ(opened->value("error", ""), "command refused") << *opened;

  // Frames are not loaded.
  session_->execute(
      "const f = document.createElement('iframe'); f.id = 'sub'; f.src = 'pelko://app/index.html';"
      "document.body.appendChild(f);");
  EXPECT_EQ(session_
                ->execute("const d = document.getElementById('sub').contentDocument;"
                          "return !d || !d.body || d.body.innerHTML === '';")
                .value_or(false),
            true);

  // Leaving the app is refused; the page stays.
  session_->execute("window.location.href = 'https://example.com/';");
  session_->execute("window.open('https://example.com/');");
  auto url = session_->get("/url");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->get<std::string>().starts_with("pelko://app/")) << *url;
  auto handles = session_->get("/window/handles");
  ASSERT_TRUE(handles);
  EXPECT_EQ(handles->size(), 1u);
}

// A worker takes its policy from its own script's response: every response of the app's scheme carries one, and a
// worker started from it (the page's Markdown worker is one, and chews a stranger's text) can neither eval nor
// reach the network, the bridge included.
TEST_F(WindowTest, AWorkerFromTheAppsSchemeMayNeitherEvalNorMakeRequests) {
  testing::HttpServer server;
  server.answer("/probe", {200, "seen"});
  auto results = session_->execute(
      "const done = arguments[arguments.length - 1];"
      "const w = new Worker('pelko://app/.test/worker-probe.js?' + encodeURIComponent(" +
          json::dump(Json(server.url("/probe"))) +
          "));"
          "w.onmessage = (e) => done(e.data); w.onerror = (e) => done({error: String(e.message)});",
      true);
  ASSERT_TRUE(results) << session_->last_error();
  EXPECT_EQ(*results,
            (Json{{"eval", "refused"}, {"newFunction", "refused"}, {"loopback", "refused"}, {"bridge", "refused"}}));
  EXPECT_EQ(server.hits("/probe"), 0);

  // The page's own worker script (and every other file but the page) is served under that policy; the page under
  // its own, which the worker's is as strict as or stricter than.
  std::string worker;
  for (const auto& asset : assets::table())
    if (std::string_view(asset.path).find("markdownWorker") != std::string_view::npos) worker = asset.path;
  std::vector<std::string> paths = {"index.html", ".bridge"};
  if (!worker.empty()) paths.push_back(worker);
  for (const auto& path : paths) {
    auto policy = session_->execute(
        "const done = arguments[arguments.length - 1];"
        "fetch('pelko://app/" +
            path + "').then(r => done(r.headers.get('Content-Security-Policy')), e => done(String(e)));",
        true);
    ASSERT_TRUE(policy && policy->is_string()) << path << ": " << session_->last_error();
    const std::string text = policy->get<std::string>();
    if (path == "index.html") {
      EXPECT_NE(text.find("script-src 'self'"), std::string::npos) << text;
      EXPECT_EQ(text.find("unsafe-eval"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, config::resource_security_policy()) << path;
    }
  }
}

// The bridge takes the page's largest calls, and refuses a message over its bound before reading it whole or
// parsing it, and one without the script's secret after its first bytes.
TEST_F(WindowTest, TheBridgeBoundsWhatItReadsAndTakesThePagesLargestCalls) {
  const auto project = home_ / "project";
  std::filesystem::create_directories(project);
  // The editor saves files that are there.
  for (const char* name : {"escaped.txt", "under.txt", "over.txt"}) std::ofstream(project / name) << "before\n";
  const std::string root = json::dump(Json(project.string()));
  auto save = [&](const std::string& name, const std::string& content_js) {
    return invoke("project_write_file", "{root: " + root + ", path: '" + name + "', content: " + content_js + "}");
  };
  // The editor's largest file, each of whose characters JSON writes as six bytes.
  auto escaped = save("escaped.txt", "'\\u0001'.repeat(2 * 1024 * 1024)");
  EXPECT_EQ(escaped.value("ok", false), true) << escaped.dump().substr(0, 300);
  EXPECT_EQ(std::filesystem::file_size(project / "escaped.txt"), 2u * 1024 * 1024);
  // Just under the bound (the message's other fields take less than 1 KiB), and just over it.
  const std::size_t bound = kMaxBridgeRequestBytes;
  auto under = save("under.txt", "'x'.repeat(" + std::to_string(bound - 1024) + ")");
  EXPECT_EQ(under.value("ok", false), true) << under.dump().substr(0, 300);
  EXPECT_EQ(std::filesystem::file_size(project / "under.txt"), bound - 1024);
  auto over = save("over.txt", "'x'.repeat(" + std::to_string(bound + 1) + ")");
  EXPECT_EQ(over.value("error", ""), kBridgeRequestTooLarge) << over.dump().substr(0, 300);
  EXPECT_EQ(testing::read_file(project / "over.txt"), "before\n");
  // Without the secret, a message of any size is refused as such: its first bytes already tell.
  auto forged = session_->execute(
      "const done = arguments[arguments.length - 1];"
      "fetch('pelko://app/.bridge', {method: 'POST', body: '{\"token\":\"' + 'x'.repeat(" +
          std::to_string(bound + 1) + ")}).then(r => r.json()).then(done, e => done(String(e)));",
      true);
  ASSERT_TRUE(forged) << session_->last_error();
  EXPECT_EQ(forged->value("error", ""), "command refused") << *forged;
  // The app still answers.
  EXPECT_EQ(invoke("update_check").value("ok", false), true);
}

// The app's own work behind an asynchronous script (a save of 64 MiB above) may take longer than WebDriver's script
// limit on a busy machine: such a script is waited for by asking the page, so it still answers with that limit far
// below what it takes.
TEST_F(WindowTest, AnAsynchronousScriptIsWaitedForPastWebDriversScriptLimit) {
  ASSERT_TRUE(session_->post("/timeouts", Json{{"script", 200}})) << session_->last_error();
  auto late = session_->execute(
      "const done = arguments[arguments.length - 1]; setTimeout(() => done({late: true}), 1500);", true);
  ASSERT_TRUE(late) << session_->last_error();
  EXPECT_EQ(*late, (Json{{"late", true}}));
  EXPECT_EQ(invoke("update_check").value("ok", false), true);
}

TEST_F(WindowTest, LocalStorageOutlivesTheApp) {
  session_->execute("localStorage.setItem('pelko-theme', 'dark');");
  // Ended the way a logout ends it, right after the change: the app leaves with its storage written.
  const pid_t app = session_->app_pid();
  ASSERT_GT(app, 0);
  ::kill(app, SIGTERM);
  ASSERT_TRUE(testing::eventually([&] { return ::kill(app, 0) != 0; }));
  start();
  EXPECT_EQ(session_->execute("return localStorage.getItem('pelko-theme');").value_or(Json()), "dark");
}

TEST_F(WindowTest, WindowOpensAtItsSizeAndKeepsItsMinimum) {
  auto rect = session_->get("/window/rect");
  ASSERT_TRUE(rect) << session_->last_error();
  EXPECT_EQ((*rect)["width"], 1320);
  EXPECT_EQ((*rect)["height"], 840);
  auto smaller = session_->post("/window/rect", Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(smaller) << session_->last_error();
  EXPECT_GE((*smaller)["width"].get<int>(), 1024);
  EXPECT_GE((*smaller)["height"].get<int>(), 680);
}

// The desktop shows the app's icon on its window (task bar, window switcher): every embedded size is offered.
TEST_F(WindowTest, TheWindowOffersTheAppIcons) {
  const pid_t app = session_->app_pid();
  ASSERT_GT(app, 0);
  const std::string query =
      "/usr/bin/python3 '" + std::string(PELKO_SOURCE_DIR) + "/tests/desktop/x_window.py' icons " + std::to_string(app);
  std::string sizes;
  EXPECT_TRUE(testing::eventually(
      [&] {
        sizes = testing::shell_output(query);
        return sizes.find("256x256") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << sizes;
  EXPECT_NE(sizes.find("16x16"), std::string::npos) << sizes;
}

// A sanitizer's report in the app's log fails the window test that drove it, from the start of the report's line;
// the app's ordinary log, the engine's messages and a page's own error texts do not.
TEST(SanitizerReport, FoundInTheAppsLogFromItsLine) {
  const std::string asan =
      "=================================================================\n"
      "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000014\n"
      "READ of size 4 at 0x602000000014 thread T0\n";
  const std::string lsan = "==4242==ERROR: LeakSanitizer: detected memory leaks\n";
  const std::string ubsan = "src/desktop/bridge.cpp:40:7: runtime error: member call on null pointer\n";
  const std::string ordinary =
      "[info] page loaded\n"
      "CONSOLE ERROR Uncaught TypeError: runtime error in the page\n"
      "[error] the page's process ended (crashed); reloading the page\n";
  const struct {
    std::string log;
    std::string report;
  } cases[] = {
      {ordinary, ""},
      {"", ""},
      {ordinary + asan.substr(asan.find("==4242")), asan.substr(asan.find("==4242"))},
      {asan, asan.substr(asan.find("==4242"))},
      {ordinary + lsan, lsan},
      {ordinary + ubsan + ordinary, ubsan + ordinary},
      {ubsan, ubsan},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::sanitizer_report(c.log), c.report) << c.log;
  EXPECT_EQ(testing::sanitizer_report(ordinary + asan, 10), asan.substr(asan.find("==4242"), 10));
}

}  // namespace
}  // namespace pelko::desktop
#endif
