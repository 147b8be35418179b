// The real executable shows the real page: the bundle and its style sheet load from the embedded assets under the
// window's security policy, the page asks `auth_state` and, nobody being signed in, shows the sign-in screen, found
// the way a screen reader finds it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "assets/embedded.hpp"
#include "helpers/headless.hpp"

#ifdef PELKO_APP_EXE

namespace pelko::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// False when the build embedded the stand-in page (PELKO_BUILD_UI off, or no npm).
bool page_embedded() {
  for (const auto& asset : assets::table())
    if (std::string_view(asset.path).starts_with("assets/index-")) return true;
  return false;
}

bool can_read_accessibility() {
  return std::system((std::string(kPython) + " -c 'import gi; gi.require_version(\"Atspi\", \"2.0\")' 2>/dev/null").c_str()) == 0;
}

TEST(PageSmoke, RealPageAsksAuthStateAndShowsSignIn) {
  if (!page_embedded()) GTEST_SKIP() << "this build embeds the stand-in page, not the real one";
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/with-test-services.sh)";
  if (!can_read_accessibility()) GTEST_SKIP() << "needs python3-gi with the Atspi typelib";

  // No shader cache: the web view's helper processes outlive the app by a moment and would still be writing it
  // while the test's home is removed.
  Headless app({{"PELKO_LOG", "debug"},
                {"PELKO_PROFILE", "pagesmoke"},
                {"PELKO_API_URL", "http://127.0.0.1:9"},
                {"MESA_SHADER_CACHE_DISABLE", "true"}},
               {}, PELKO_APP_EXE);
  const std::string probe = std::string(kPython) + " " + PELKO_SOURCE_DIR + "/tests/desktop/find_accessible.py " +
                            std::to_string(app.pid()) + " heading 'Đăng nhập Pelko' 30";
  std::string found;
  if (FILE* out = ::popen(probe.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, out)) found += buf;
    EXPECT_EQ(::pclose(out), 0) << app.stderr_text();
  }
  // Styled, the heading sits in a padded column; without its style sheet it would hug the window's edge.
  int x = -1;
  std::sscanf(found.c_str(), "%d", &x);
  EXPECT_GE(x, 32) << "heading at " << found;
  EXPECT_NE(app.stderr_text().find("page calls auth_state"), std::string::npos) << app.stderr_text();

  ::kill(app.pid(), SIGTERM);
  app.finish(std::chrono::seconds(10));
}

}  // namespace
}  // namespace pelko::testing

#endif
