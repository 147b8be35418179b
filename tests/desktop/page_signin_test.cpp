// Signing in through the real page in the real window, against the fake marketplace with the real keyring: the
// second-factor step, the seller's home with a live gateway, the settings screen's facts, and signing out.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include "helpers/page_driver.hpp"

namespace pelko::testing {
namespace {

using PageSignIn = PageTest;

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
  auto link = find("link text", "Cài đặt");
  ASSERT_TRUE(link) << session_->last_error();
  click(*link);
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
