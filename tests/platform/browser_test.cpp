/*
 * Checks that may_open_in_browser admits only http and https addresses with a host after the
 * scheme, in any letter case, and that open_in_browser refuses a file address.
 */
#include "platform/browser.hpp"

#include <gtest/gtest.h>

namespace pelko::platform {
namespace {

TEST(Browser, OnlyWebAddressesOpen) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://pelko.dev/register", true},
      {"http://pelko.dev/app/profile", true},
      {"HTTPS://pelko.dev/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"pelko://app/index.html", false},
      {"ftp://pelko.dev/", false},
      {"/app/profile", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_open_in_browser(c.url), c.allowed) << c.url;
  EXPECT_FALSE(open_in_browser("file:///etc/passwd"));
}

}  // namespace
}  // namespace pelko::platform
