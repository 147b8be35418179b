// A buyer rents through the real page in the real window, against the fake marketplace: sign in, the market, a
// listing with its quote, renting (one order, with an idempotency key) into the workspace entry, then the order in
// the orders list and its detail.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include "helpers/page_driver.hpp"

namespace pelko::testing {
namespace {

using PageMarket = PageTest;

TEST_F(PageMarket, BuyerRentsAndSeesTheOrder) {
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());

  click_link("Marketplace");
  ASSERT_TRUE(shows("Chợ AI Coding")) << page_text();
  EXPECT_TRUE(shows("Credit: 150.000đ · Nạp thêm →")) << page_text();
  ASSERT_TRUE(shows("Claude Pro còn 54% Session 5h · Xả giá rẻ")) << page_text();
  screenshot("page-market.png");

  click_xpath("//*[@role='link' and @aria-label='Claude Pro còn 54% Session 5h · Xả giá rẻ']");
  ASSERT_TRUE(session_->wait_until("return location.pathname === '/market/claude-pro-bob';")) << path();
  ASSERT_TRUE(shows("Mức dùng tối đa phiên này")) << page_text();
  EXPECT_TRUE(shows("150.000đ"));
  ASSERT_TRUE(session_->wait_until(
      "return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Thuê ngay & Mở dự án' "
      "&& !b.disabled);"));
  screenshot("page-listing.png");

  click_button("Thuê ngay & Mở dự án");
  ASSERT_TRUE(session_->wait_until("return location.pathname === '/workspace/o-1';")) << path();
  auto orders = market_->requests("/api/v1/orders");
  std::size_t posts = 0;
  for (const auto& r : orders) {
    if (r["method"] != "POST") continue;
    ++posts;
    EXPECT_EQ(r["body"]["listingId"], "l-1") << r;
    EXPECT_TRUE(r["headers"]["idempotency-key"].is_string()) << r;
  }
  EXPECT_EQ(posts, 1u);

  // Back on the listing, the sidebar leads to the orders list, which holds the new order.
  session_->execute("history.back();");
  click_link("Đơn thuê của tôi");
  ASSERT_TRUE(shows("PK-000001")) << page_text();
  EXPECT_TRUE(shows("Sẵn sàng"));
  screenshot("page-orders.png");
  click_xpath("//td[normalize-space(.)='PK-000001']");
  ASSERT_TRUE(session_->wait_until("return location.pathname === '/orders/o-1';")) << path();
  EXPECT_TRUE(shows("Mở dự án & làm việc")) << page_text();
  EXPECT_TRUE(shows("25.000đ"));
}

}  // namespace
}  // namespace pelko::testing

#endif
