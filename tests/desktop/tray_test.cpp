// The tray icon of the real app on a private session bus, with a stand-in tray host: the item registers, its menu
// holds the three items, and choosing "Thoát Pelko" ends the app with status 0.
#ifdef PELKO_APP_EXE
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::desktop {
namespace {

using testing::eventually;
const auto run = testing::shell_output;

TEST(Tray, RegistersItsItemAndQuitsFromTheMenu) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  testing::TempDir dir;
  // The bus listens on a socket file inside the temporary directory, so nothing may connect until
  // that file exists.
  const std::string address = "unix:path=" + (dir / "session_bus").string();
  testing::Process bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "session_bus"); }));
  // The host and the app share this environment so that both reach the same private bus, with home
  // and data directories inside the temporary directory and the API pointed at loopback.
  const testing::EnvOverrides env = {{"DBUS_SESSION_BUS_ADDRESS", address},
                                     {"HOME", dir.path().string()},
                                     {"XDG_DATA_HOME", (dir / "data").string()},
                                     {"XDG_RUNTIME_DIR", dir.path().string()},
                                     {"PELKO_PROFILE", "Tray"},
                                     {"PELKO_API_URL", "http://127.0.0.1:9"},
                                     {"NO_AT_BRIDGE", "1"},
                                     {"LANG", "C.UTF-8"}};
  testing::Process host({"/usr/bin/python3", std::string(PELKO_SOURCE_DIR) + "/tests/desktop/sni_watcher.py"}, env);
  // The host must report "ready" before the app starts, so the app finds it when registering.
  ASSERT_TRUE(eventually([&] { return host.output().find("ready") != std::string::npos; })) << host.output();

  testing::Process app({PELKO_APP_EXE}, env);
  std::smatch m;
  std::string out;
  // The host's line "registered <service> <path>" gives the bus name and object path that the
  // later gdbus calls address.
  const std::regex registered("registered (\\S+) (\\S+)");
  // The output is kept outside the lambda, so a timeout prints the last output that was seen.
  ASSERT_TRUE(eventually(
      [&] {
        out = host.output();
        return std::regex_search(out, m, registered);
      },
      std::chrono::seconds(120)))
      << out << app.output();
  const std::string service = m[1];
  const std::string item = m[2];
  const std::string gdbus = "DBUS_SESSION_BUS_ADDRESS=" + address + " LANG=C.UTF-8 gdbus call --session -d " + service;

  const std::string props =
      run(gdbus + " -o " + item + " -m org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem");
  EXPECT_NE(props.find("'Title': <'Pelko'>"), std::string::npos) << props;
  EXPECT_NE(props.find("'Status': <'Active'>"), std::string::npos) << props;
  std::smatch menu_path;
  // The Menu property names the object that exports the menu layout.
  ASSERT_TRUE(std::regex_search(props, menu_path, std::regex("'Menu': <objectpath '([^']+)'>"))) << props;

  // Ask for the layout from the root id 0, at depth -1 (all levels), with an empty property list.
  const std::string layout =
      run(gdbus + " -o " + std::string(menu_path[1]) + " -m com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []'");
  const auto open_at = layout.find("Mở Pelko");
  const auto pause_at = layout.find("Tạm ngừng / tiếp tục nhận khách");
  const auto quit_at = layout.find("Thoát Pelko");
  ASSERT_NE(quit_at, std::string::npos) << layout;
  // A missing label yields npos, the largest value, so these comparisons also fail when a label is
  // absent.
  EXPECT_LT(open_at, pause_at);
  EXPECT_LT(pause_at, quit_at);
  std::smatch quit_id;
  const std::string before_quit = layout.substr(0, quit_at);
  // Take the last "(id, {" before the quit label with no "(" after it: for "(7, {'label': <'Thoát
  // Pelko'>", the id is 7.
  ASSERT_TRUE(std::regex_search(before_quit, quit_id, std::regex("\\((\\d+), \\{[^(]*$"))) << layout;

  run(gdbus + " -o " + std::string(menu_path[1]) + " -m com.canonical.dbusmenu.Event " + std::string(quit_id[1]) +
      " clicked '<int32 0>' 0");
  // Within 60 seconds, the app must have exited with status 0.
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.output();
}

}  // namespace
}  // namespace pelko::desktop
#endif
