// The workspace's terminal and Git panel in the real window, on a real temporary git repository: a command run and
// stopped (its whole process group ends), the diff of a changed file, and a commit.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "assets/embedded.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"

namespace pelko::testing {
namespace {

constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";
constexpr const char* kEnter = "\xEE\x80\x87";  // WebDriver's Enter key (U+E007)

bool page_embedded() {
  for (const auto& asset : assets::table())
    if (std::string_view(asset.path).starts_with("assets/index-")) return true;
  return false;
}

// Runs a shell line; its standard output.
std::string shell(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// A process that still runs: it exists and is not a zombie waiting to be reaped.
bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

class PageWorkspaceGit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!page_embedded()) GTEST_SKIP() << "this build embeds the stand-in page, not the real one";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/with-test-services.sh)";
    if (std::system("command -v WebKitWebDriver >/dev/null 2>&1") != 0) GTEST_SKIP() << "no WebKitWebDriver";
    std::ostringstream lines;
    for (int i = 1; i <= 60; ++i) lines << "line " << i << "\n";
    home_.write("shop/app.txt", lines.str());
    const std::string setup = "cd '" + repo().string() +
                              "' && git init -q -b main && git config user.name Lan && "
                              "git config user.email lan@example.invalid && git add -A && git commit -q -m first";
    ASSERT_EQ(std::system(setup.c_str()), 0);
    std::string changed = lines.str();
    changed.replace(changed.find("line 30\n"), 8, "line thirty\n");
    home_.write("shop/app.txt", changed);

    market_ = std::make_unique<Marketplace>();
    session_ = std::make_unique<WebDriverSession>(EnvOverrides{{"HOME", home_.path().string()},
                                                               {"XDG_DATA_HOME", (home_ / "data").string()},
                                                               {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                                               {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                               {"GIT_CONFIG_NOSYSTEM", "1"},
                                                               {"PELKO_PROFILE", "P" + ids::uuid_v4().substr(0, 8)},
                                                               {"PELKO_API_URL", market_->url() + "/"}});
    ASSERT_TRUE(session_->ok()) << session_->failure();
  }

  std::filesystem::path repo() const { return home_ / "shop"; }

  bool shows(const std::string& text) {
    return session_->wait_until("return document.body.innerText.includes(" + json::dump(Json(text)) + ");");
  }

  std::string page_text() {
    return session_->execute("return document.body.innerText;").value_or(Json("")).get<std::string>();
  }

  // Waits for an element (by XPath or CSS selector) and returns its WebDriver id.
  std::optional<std::string> element(const std::string& using_, const std::string& value) {
    const std::string probe =
        using_ == "xpath"
            ? "return document.evaluate(" + json::dump(Json(value)) +
                  ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null;"
            : "return !!document.querySelector(" + json::dump(Json(value)) + ");";
    if (!session_->wait_until(probe)) return std::nullopt;
    auto found = session_->post("/element", Json{{"using", using_}, {"value", value}});
    if (!found) return std::nullopt;
    return (*found)[kElement].get<std::string>();
  }

  void click(const std::string& xpath) {
    auto id = element("xpath", xpath);
    ASSERT_TRUE(id) << xpath << ": " << session_->last_error();
    ASSERT_TRUE(session_->post("/element/" + *id + "/click", Json::object())) << session_->last_error();
  }

  void click_button(const std::string& label) {
    const auto quoted = json::dump(Json(label));
    click("//button[normalize-space(.)=" + quoted + " or @aria-label=" + quoted + "]");
  }

  void type(const std::string& css, const std::string& text) {
    auto id = element("css selector", css);
    ASSERT_TRUE(id) << css << ": " << session_->last_error();
    ASSERT_TRUE(session_->post("/element/" + *id + "/value", Json{{"text", text}})) << session_->last_error();
  }

  void screenshot(const std::string& name) {
    session_->execute("const done = arguments[arguments.length - 1];"
                      "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));",
                      true);
    auto shot = session_->get("/screenshot");
    if (!shot || !shot->is_string()) return;
    if (auto png = encoding::base64_decode(shot->get<std::string>()))
      std::ofstream(std::filesystem::path(PELKO_BINARY_DIR) / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }

  TempDir home_;
  std::unique_ptr<Marketplace> market_;
  std::unique_ptr<WebDriverSession> session_;
};

TEST_F(PageWorkspaceGit, TerminalRunAndStopDiffAndCommit) {
  ASSERT_TRUE(shows("Đăng nhập Pelko"));
  type("input[name=email]", "alice@example.com");
  type("input[name=password]", "correct horse");
  click_button("Đăng nhập");
  ASSERT_TRUE(shows("Dự án của tôi")) << page_text();

  session_->execute("location.assign('/project?root=' + encodeURIComponent(" + json::dump(Json(repo().string())) +
                    "));");
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('[role=tree]');")) << page_text();

  // A command with a child in the background; Stop ends both.
  click("//button[starts-with(@title, 'Bật/tắt Terminal')]");
  // The output line "ready-42" is not in the command as shown, so it appears only once the command ran.
  type("input[aria-label='Lệnh']", "echo $$ > pids; sleep 300 & echo $! >> pids; echo ready-$((6*7)); wait");
  type("input[aria-label='Lệnh']", kEnter);
  ASSERT_TRUE(shows("ready-42")) << page_text();
  std::vector<pid_t> pids;
  {
    std::ifstream in(repo() / "pids");
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  }
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(running(pid)) << pid;
  click_button("Dừng");
  ASSERT_TRUE(shows("⏹ Đã dừng lệnh.")) << page_text();
  for (pid_t pid : pids) {
    for (int i = 0; i < 300 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(running(pid)) << "process " << pid << " outlived the stop";
  }
  std::filesystem::remove(repo() / "pids");

  // The Git panel: the changed file's diff, then a commit.
  click_button("Git & điểm khôi phục");
  // Section titles are upper-cased by style: look at the text itself.
  ASSERT_TRUE(session_->wait_until("return document.body.textContent.includes('Thay đổi (1)');")) << page_text();
  click("//ul[@aria-label='Thay đổi']//button[normalize-space(.)='Mapp.txt']");
  ASSERT_TRUE(shows("Git · Thay đổi chưa commit")) << page_text();
  EXPECT_TRUE(shows("line thirty"));
  EXPECT_TRUE(shows("+1"));
  screenshot("page-workspace-git-diff.png");

  type("textarea[aria-label='Nội dung commit']", "Đổi dòng 30");
  click_button("Commit");
  ASSERT_TRUE(shows("Đã commit thành công.")) << page_text();
  EXPECT_EQ(shell("git -C '" + repo().string() + "' log -1 --format=%s"), "Đổi dòng 30\n");
  EXPECT_EQ(shell("git -C '" + repo().string() + "' status --porcelain"), "");
  screenshot("page-workspace-git-committed.png");
}

}  // namespace
}  // namespace pelko::testing

#endif
