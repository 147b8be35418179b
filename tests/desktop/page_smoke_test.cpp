// The real executable shows the real page: nobody being signed in, the page asks `auth_state` and, once it has
// its answer, shows the styled sign-in screen with the e-mail field ready for typing.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"

namespace pelko::testing {
namespace {

TEST(PageSmoke, RealPageAsksAuthStateAndShowsSignIn) {
  PELKO_NEEDS_REAL_WINDOW();

  TempDir home;
  WebDriverSession session(EnvOverrides{{"HOME", home.path().string()},
                                        {"XDG_DATA_HOME", (home / "data").string()},
                                        {"XDG_CACHE_HOME", (home / "cache").string()},
                                        {"PELKO_PROFILE", "PageSmoke"},
                                        {"PELKO_API_URL", "http://127.0.0.1:9"}});
  ASSERT_TRUE(session.ok()) << session.failure();

  // The start text stays until `auth_state` answers; the sign-in heading replaces it.
  ASSERT_TRUE(session.wait_until(
      "return Array.from(document.querySelectorAll('h1')).some(h => h.textContent === 'Đăng nhập Pelko');"))
      << session.execute("return document.body.innerText;").value_or(Json());
  EXPECT_EQ(session.execute("return document.activeElement && document.activeElement.type;").value_or(Json()), "email");
  // Styled: the heading sits in a padded column instead of at the window's edge.
  auto left = session.execute("return document.querySelector('h1').getBoundingClientRect().left;");
  ASSERT_TRUE(left && left->is_number()) << session.last_error();
  EXPECT_GE(left->get<double>(), 32.0);
  // The page's routes are browser-history paths on the app's own origin.
  EXPECT_EQ(session.execute("history.pushState(null, '', '/orders/42'); return location.href;").value_or(Json()),
            "pelko://app/orders/42")
      << session.last_error();
}

}  // namespace
}  // namespace pelko::testing

#endif
