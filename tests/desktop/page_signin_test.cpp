// Signing in through the real page in the real window, against the fake marketplace with the real keyring: the
// second-factor step, the seller's home with a live gateway, the settings screen's facts, and signing out.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

bool page_embedded() {
  for (const auto& asset : assets::table())
    if (std::string_view(asset.path).starts_with("assets/index-")) return true;
  return false;
}

class PageSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!page_embedded()) GTEST_SKIP() << "this build embeds the stand-in page, not the real one";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/with-test-services.sh)";
    if (std::system("command -v WebKitWebDriver >/dev/null 2>&1") != 0) GTEST_SKIP() << "no WebKitWebDriver";
    market_ = std::make_unique<Marketplace>();
    session_ = std::make_unique<WebDriverSession>(EnvOverrides{{"HOME", home_.path().string()},
                                                               {"XDG_DATA_HOME", (home_ / "data").string()},
                                                               {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                                               {"PELKO_PROFILE", "P" + ids::uuid_v4().substr(0, 8)},
                                                               {"PELKO_API_URL", market_->url() + "/"}});
    ASSERT_TRUE(session_->ok()) << session_->failure();
  }

  // Waits for a text anywhere on the page.
  bool shows(const std::string& text) {
    return session_->wait_until("return document.body.innerText.includes(" + json::dump(Json(text)) + ");");
  }

  // Types into the element found by a CSS selector, as a user would.
  void type(const std::string& css, const std::string& text) {
    auto found = session_->post("/element", Json{{"using", "css selector"}, {"value", css}});
    ASSERT_TRUE(found) << css << ": " << session_->last_error();
    const std::string id = (*found)[kElement].get<std::string>();
    ASSERT_TRUE(session_->post("/element/" + id + "/value", Json{{"text", text}})) << session_->last_error();
  }

  void click_button(const std::string& label) {
    auto found = session_->post("/element", Json{{"using", "xpath"},
                                                 {"value", "//button[normalize-space(.)=" + json::dump(Json(label)) + "]"}});
    ASSERT_TRUE(found) << label << ": " << session_->last_error();
    const std::string id = (*found)[kElement].get<std::string>();
    ASSERT_TRUE(session_->post("/element/" + id + "/click", Json::object())) << session_->last_error();
  }

  // Keeps a screenshot of the window beside the build's other test artifacts.
  void screenshot(const std::string& name) {
    // Let the view paint what the page now holds.
    session_->execute("const done = arguments[arguments.length - 1];"
                      "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));",
                      true);
    auto shot = session_->get("/screenshot");
    if (!shot || !shot->is_string()) return;
    if (auto png = encoding::base64_decode(shot->get<std::string>()))
      std::ofstream(std::filesystem::path(PELKO_BINARY_DIR) / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }

  std::string path() {
    return session_->execute("return location.pathname;").value_or(Json("")).get<std::string>();
  }

  TempDir home_;
  std::unique_ptr<Marketplace> market_;
  std::unique_ptr<WebDriverSession> session_;
};

TEST_F(PageSignIn, SecondFactorSellerHomeSettingsAndSignOut) {
  ASSERT_TRUE(shows("Đăng nhập Pelko"));
  type("input[name=email]", "bob@example.com");
  type("input[name=password]", "hunter2");
  click_button("Đăng nhập");

  // The server asks for the second factor: the code field, no error.
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('input[name=totp]');")) << session_->last_error();
  EXPECT_EQ(session_->execute("return document.querySelectorAll('[role=alert]').length;").value_or(Json()), 0);
  type("input[name=totp]", "123456");
  click_button("Đăng nhập");

  // The seller's home, with the gateway connected.
  ASSERT_TRUE(shows("Bảng điều khiển")) << session_->execute("return document.body.innerText;").value_or(Json());
  EXPECT_TRUE(session_->wait_until("return location.pathname === '/seller';")) << path();
  EXPECT_TRUE(shows("Người cho thuê"));
  EXPECT_TRUE(shows("Đã kết nối"));
  screenshot("page-seller-home.png");
  auto logins = market_->requests("/api/v1/auth/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_TRUE(logins[0]["body"]["totpCode"].is_null()) << logins[0];
  EXPECT_EQ(logins[1]["body"]["totpCode"], "123456") << logins[1];

  // Settings shows the application's facts from auth_state.
  auto link = session_->post("/element", Json{{"using", "link text"}, {"value", "Cài đặt"}});
  ASSERT_TRUE(link) << session_->last_error();
  ASSERT_TRUE(session_->post("/element/" + (*link)[kElement].get<std::string>() + "/click", Json::object()));
  ASSERT_TRUE(shows("Mã thiết bị"));
  EXPECT_TRUE(shows(market_->url())) << session_->execute("return document.body.innerText;").value_or(Json());
  EXPECT_TRUE(shows("Tài khoản ngân hàng nhận tiền"));

  // Signing out returns to the sign-in screen and ends the server session.
  click_button("Đăng xuất");
  ASSERT_TRUE(shows("Đăng nhập Pelko"));
  EXPECT_EQ(market_->requests("/api/v1/auth/logout").size(), 1u);
}

}  // namespace
}  // namespace pelko::testing

#endif
