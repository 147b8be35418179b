// A buyer's project workspace in the real window, on a real temporary git repository: the tree from the native
// listing, an edit saved to disk, and the Git activity counting the changed file.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "assets/embedded.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"

namespace pelko::testing {
namespace {

constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";
constexpr std::string_view kSource = "export const total = (a: number, b: number) => a + b;\n";

bool page_embedded() {
  for (const auto& asset : assets::table())
    if (std::string_view(asset.path).starts_with("assets/index-")) return true;
  return false;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class PageWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!page_embedded()) GTEST_SKIP() << "this build embeds the stand-in page, not the real one";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/with-test-services.sh)";
    if (std::system("command -v WebKitWebDriver >/dev/null 2>&1") != 0) GTEST_SKIP() << "no WebKitWebDriver";
    if (std::system("command -v git >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git";

    repo_ = home_ / "work" / "Shop";
    std::filesystem::create_directories(repo_ / "src");
    std::ofstream(repo_ / "src" / "cart.ts", std::ios::binary) << kSource;
    std::ofstream(repo_ / "README.md", std::ios::binary) << "# Shop\n";
    const std::string git = "git -C '" + repo_.string() + "' -c user.name=T -c user.email=t@example.com ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm init").c_str()), 0);

    market_ = std::make_unique<Marketplace>();
    session_ = std::make_unique<WebDriverSession>(EnvOverrides{{"HOME", home_.path().string()},
                                                               {"XDG_DATA_HOME", (home_ / "data").string()},
                                                               {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                                               {"PELKO_PROFILE", "P" + ids::uuid_v4().substr(0, 8)},
                                                               {"PELKO_API_URL", market_->url() + "/"}});
    ASSERT_TRUE(session_->ok()) << session_->failure();
  }

  bool shows(const std::string& text) {
    return session_->wait_until("return document.body.innerText.includes(" + json::dump(Json(text)) + ");");
  }

  std::string text() { return session_->execute("return document.body.innerText;").value_or(Json("")).dump(); }

  std::optional<std::string> find(const std::string& using_, const std::string& value) {
    auto found = session_->post("/element", Json{{"using", using_}, {"value", value}});
    if (!found) return std::nullopt;
    return (*found)[kElement].get<std::string>();
  }

  // Clicks the button whose text is exactly the label, once it is there.
  void click_button(const std::string& label) {
    const std::string xpath = "//button[normalize-space(.)=" + json::dump(Json(label)) + "]";
    ASSERT_TRUE(session_->wait_until("return !!document.evaluate(" + json::dump(Json(xpath)) +
                                     ", document, null, 9, null).singleNodeValue;"))
        << label << "\n" << text();
    auto id = find("xpath", xpath);
    ASSERT_TRUE(id) << label << ": " << session_->last_error();
    ASSERT_TRUE(session_->post("/element/" + *id + "/click", Json::object())) << session_->last_error();
  }

  void type(const std::string& css, const std::string& typed) {
    auto id = find("css selector", css);
    ASSERT_TRUE(id) << css << ": " << session_->last_error();
    ASSERT_TRUE(session_->post("/element/" + *id + "/value", Json{{"text", typed}})) << session_->last_error();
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
  std::filesystem::path repo_;
  std::unique_ptr<Marketplace> market_;
  std::unique_ptr<WebDriverSession> session_;
};

TEST_F(PageWorkspace, OpenEditSaveAndCountTheChange) {
  ASSERT_TRUE(shows("Đăng nhập Pelko"));
  type("input[name=email]", "alice@example.com");
  type("input[name=password]", "correct horse");
  click_button("Đăng nhập");
  ASSERT_TRUE(shows("Dự án của tôi")) << text();

  // The workspace of the folder, opened by its route (the folder dialog is the platform's own).
  const std::string root = repo_.string();
  session_->execute("location.assign('/project?root=' + encodeURIComponent(" + json::dump(Json(root)) + "));");
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('[role=tree]');")) << text();
  click_button("src");
  click_button("cart.ts");
  const std::string editor = "textarea[aria-label='src/cart.ts']";
  ASSERT_TRUE(session_->wait_until("return document.querySelector(\"" + editor + "\")?.value === " +
                                   json::dump(Json(std::string(kSource))) + ";"))
      << text();

  type(editor, "export const VAT = 0.1;\n");
  ASSERT_TRUE(shows("● chưa lưu")) << text();
  click_button("Lưu (Ctrl+S)");
  ASSERT_TRUE(shows("Đã lưu")) << text();
  EXPECT_EQ(read_file(repo_ / "src" / "cart.ts"), std::string(kSource) + "export const VAT = 0.1;\n");

  // The Git activity counts the changed file from the real git status (read again on the explorer's refresh).
  auto refresh = find("css selector", "button[title='Làm mới']");
  ASSERT_TRUE(refresh) << session_->last_error();
  ASSERT_TRUE(session_->post("/element/" + *refresh + "/click", Json::object())) << session_->last_error();
  EXPECT_TRUE(session_->wait_until(
      "return document.querySelector(\"[aria-label='Git & điểm khôi phục']\")?.innerText.trim() === '1';"))
      << text();
  screenshot("page-workspace.png");
}

}  // namespace
}  // namespace pelko::testing

#endif
