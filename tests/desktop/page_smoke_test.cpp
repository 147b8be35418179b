// The real executable shows the real page: nobody being signed in, the page asks `auth_state` and, once it has
// its answer, shows the styled sign-in screen with the e-mail field ready for typing. Without a GPU the page is
// painted without the software GL rasterizer.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"

namespace pelko::testing {
namespace {

// The app in a fresh home and profile, with no marketplace to reach.
EnvOverrides app_env(const TempDir& home, const std::string& profile) {
  return {{"HOME", home.path().string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"PELKO_PROFILE", profile},
          {"PELKO_API_URL", "http://127.0.0.1:9"}};
}

TEST(PageSmoke, RealPageAsksAuthStateAndShowsSignIn) {
  PELKO_NEEDS_REAL_WINDOW();

  TempDir home;
  WebDriverSession session(app_env(home, "PageSmoke"));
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

// The names of the threads of the app's page processes.
std::vector<std::string> page_thread_names(pid_t app) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(app) / "task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      const fs::path process = fs::path("/proc") / std::to_string(child);
      std::string comm;
      std::getline(std::ifstream(process / "comm"), comm);
      if (!comm.starts_with("WebKitWebProces")) continue;
      for (const auto& thread : fs::directory_iterator(process / "task", ec)) {
        std::string name;
        std::getline(std::ifstream(thread.path() / "comm"), name);
        names.push_back(name);
      }
    }
  }
  return names;
}

// Mesa's software rasterizer, used from the engine's compositor and its GPU painting workers at once, now and then
// crashed the page's process under a busy page. Where there is no GPU the page is painted on the CPU instead:
// neither the rasterizer's threads nor the engine's GPU painting workers run in the page's process.
TEST(PageSmoke, WithoutAGpuThePageIsPaintedWithoutSoftwareGl) {
  PELKO_NEEDS_REAL_WINDOW();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) GTEST_SKIP() << "this machine has a GPU";

  TempDir home;
  WebDriverSession session(app_env(home, "PageSmokeGl"));
  ASSERT_TRUE(session.ok()) << session.failure();
  ASSERT_TRUE(session.wait_until("return document.querySelectorAll('h1').length > 0;"));
  // Two frames drawn: the engine has set up whatever it paints and composites with.
  ASSERT_TRUE(session.execute(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));", true))
      << session.last_error();

  const auto names = page_thread_names(session.app_pid());
  ASSERT_FALSE(names.empty()) << "no page process";
  std::string drawing_with_gl;
  for (const auto& name : names)
    if (name.starts_with("llvmpipe") || name == "SkiaGPUWorker") drawing_with_gl += name + " ";
  EXPECT_EQ(drawing_with_gl, "");
}

}  // namespace
}  // namespace pelko::testing

#endif
