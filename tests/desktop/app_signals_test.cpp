// Ending the real app with a signal, as ending the desktop session does: every process of the app (the window's
// and the web engine's) gets SIGTERM at once. The app ends in order, with status 0, and takes the page's process
// ending with it for no crash.
#if defined(PELKO_APP_EXE)
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::testing {
namespace {

struct Moment {
  const char* name;
  const char* logged;  // what the app logs at that moment
};

// GLib's critical warnings in the output, but for those of the web engine's page process.
int app_criticals(const std::string& out) {
  int count = 0;
  std::size_t from = 0;
  while (from < out.size()) {
    std::size_t end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    const std::string_view line(out.data() + from, end - from);
    if (line.find("-CRITICAL **") != std::string_view::npos &&
        line.find("(WebKitWebProcess:") == std::string_view::npos)
      ++count;
    from = end + 1;
  }
  return count;
}

TEST(AppSignals, TheWholeGroupEndedRightAfterTheWindowShowsEndsInOrder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Right after the window shows, the web engine is still starting its processes; once the page has loaded, they
  // all run. Each moment a few times: what goes wrong depends on where the engine is in its start.
  const Moment moments[] = {{"window shown", "window shown"}, {"page loaded", "page loaded"}};
  for (const auto& moment : moments) {
    for (int round = 0; round < 4; ++round) {
      TempDir home;
      Process app({PELKO_APP_EXE}, {{"HOME", home.path().string()},
                                    {"XDG_DATA_HOME", (home / "data").string()},
                                    {"XDG_CACHE_HOME", (home / "cache").string()},
                                    {"XDG_RUNTIME_DIR", home.path().string()},
                                    {"PELKO_PROFILE", "Signals"},
                                    {"PELKO_API_URL", "http://127.0.0.1:9"},
                                    {"NO_AT_BRIDGE", "1"},
                                    {"PELKO_LOG", "debug"}});
      ASSERT_TRUE(
          eventually([&] { return app.output().find(moment.logged) != std::string::npos; }, std::chrono::seconds(120)))
          << moment.name << "\n"
          << app.output();
      ::kill(-app.pid(), SIGTERM);
      const auto status = app.wait(std::chrono::seconds(120));
      const std::string out = app.output();
      EXPECT_EQ(status, 0) << moment.name << " #" << round << "\n" << out;
      EXPECT_EQ(out.find("reloading the page"), std::string::npos) << moment.name << " #" << round << "\n" << out;
      EXPECT_EQ(out.find("crashed"), std::string::npos) << moment.name << " #" << round << "\n" << out;
      // GLib's and GTK's warnings of a misuse (a timer removed twice) are faults of the app's too. The page's own
      // process, ended by the same signal while it is still starting, once warned of an object of its own at load
      // (g_object_ref inside WebKitWebProcess, 1 run in 8 at load 10): the engine's, not the app's, so its lines
      // are not counted here.
      EXPECT_EQ(app_criticals(out), 0) << moment.name << " #" << round << "\n" << out;
    }
  }
}

}  // namespace
}  // namespace pelko::testing
#endif
