// The login manager's inhibitor lock, against python3-dbusmock's logind on a private bus standing in for the
// system bus.
#include "platform/sleep_inhibitor.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::platform {
namespace {

using testing::eventually;
// Shorthand for the helper that runs a shell command; its result is searched as text below.
const auto run = testing::shell_output;

TEST(SleepInhibitor, HoldsAndReleasesTheLoginManagersLock) {
  // Skipped rather than failed when the module cannot be imported, since the mock login manager
  // comes from it.
  if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-dbusmock";
  testing::TempDir dir;
  const std::string address = "unix:path=" + (dir / "system_bus").string();
  // A private bus daemon on a socket in the temp folder; exporting its address as
  // DBUS_SYSTEM_BUS_ADDRESS makes it the system bus for this process and the mock.
  testing::Process bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
  // Waits for the socket file so no client tries to connect before the daemon listens.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "system_bus"); }));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  // Started only after the variable is set, so its --system connection reaches the private bus.
  testing::Process logind({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
  const std::string list =
      "gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 "
      "--method org.freedesktop.login1.Manager.ListInhibitors 2>/dev/null";
  // An empty list shows both that the mock answers and that no lock exists yet; gdbus errors are
  // dropped, so early calls just fail to match.
  ASSERT_TRUE(eventually([&] { return run(list).find("[]") != std::string::npos; })) << logind.output();

  auto inhibitor = make_sleep_inhibitor();
  inhibitor->hold();
  inhibitor->hold();  // already held: nothing more
  const std::string held = run(list);
  EXPECT_NE(held.find("'sleep:idle', 'Pelko'"), std::string::npos) << held;
  EXPECT_NE(held.find("'block'"), std::string::npos) << held;
  // Entries in the listed array are separated by "), ("; its absence means exactly one lock after
  // two holds.
  EXPECT_EQ(held.find("), ("), std::string::npos) << "one lock only: " << held;

  inhibitor->release();
  // Polled rather than read once until the lock has gone from the list.
  EXPECT_TRUE(eventually([&] { return run(list).find("[]") != std::string::npos; })) << run(list);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(SleepInhibitor, WithoutASystemBusHoldingIsIgnored) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto inhibitor = make_sleep_inhibitor();
  inhibitor->hold();
  inhibitor->release();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace pelko::platform
