#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "support/json.hpp"

namespace pelko::platform {
namespace {

constexpr const char* kAppId = "dev.pelko.desktop";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
  // The real app without a profile, in this test's own runtime and data folders.
  testing::EnvOverrides app_env() const {
    return {
        {"XDG_RUNTIME_DIR", dir_.path().string()},   {"PELKO_PROFILE", std::nullopt}, {"HOME", dir_.path().string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()}, {"NO_AT_BRIDGE", "1"},           {"PELKO_LOG", "debug"}};
  }
  static bool loaded(const testing::Process& app) { return app.output().find("page loaded") != std::string::npos; }
  testing::TempDir dir_;
};

#ifdef PELKO_APP_EXE
TEST_F(SingleInstanceTest, ASecondLaunchHandsOverAndEnds) {
  auto first = SingleInstance::claim(kAppId, "first");
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().full());
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> messages;
  (*first)->serve([&](std::string message) {
    std::lock_guard l(m);
    messages.push_back(std::move(message));
    cv.notify_all();
    return true;
  });

  // The real app, started without a profile and with arguments, finds us and ends with status 0.
  testing::Process second({PELKO_APP_EXE, "project", "notes.md"}, {{"XDG_RUNTIME_DIR", dir_.path().string()},
                                                                   {"PELKO_PROFILE", std::nullopt},
                                                                   {"XDG_DATA_HOME", (dir_ / "data").string()},
                                                                   {"DISPLAY", std::nullopt}});
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0) << second.output();
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !messages.empty(); }));
  auto handed = json::parse(messages.front());
  ASSERT_TRUE(handed) << messages.front();
  EXPECT_EQ((*handed)["args"][1], "project");
  EXPECT_EQ((*handed)["args"][2], "notes.md");
  EXPECT_TRUE((*handed)["cwd"].is_string());
}

TEST_F(SingleInstanceTest, TwoLaunchesOfTheAppWithoutAProfile) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const testing::EnvOverrides env = app_env();
  testing::Process first({PELKO_APP_EXE}, env);
  ASSERT_TRUE(testing::eventually([&] { return loaded(first); }, std::chrono::seconds(30))) << first.output();
  testing::Process second({PELKO_APP_EXE, "anything"}, env);
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0) << second.output();
  EXPECT_FALSE(loaded(second)) << "the second opened no window";
  EXPECT_FALSE(first.wait(std::chrono::milliseconds(300)).has_value()) << "the first keeps running";
}

// A profile runs once too: a second launch of it ends and brings the running window forward, as without a profile.
TEST_F(SingleInstanceTest, ASecondLaunchOfOneProfileBringsItsWindowForward) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  testing::EnvOverrides env = app_env();
  env["PELKO_PROFILE"] = "Forward";
  testing::Process first({PELKO_APP_EXE}, env);
  ASSERT_TRUE(testing::eventually([&] { return loaded(first); }, std::chrono::seconds(60))) << first.output();
  testing::Process second({PELKO_APP_EXE}, env);
  EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0) << second.output();
  EXPECT_FALSE(loaded(second)) << "the second opened no window";
  EXPECT_TRUE(testing::eventually(
      [&] { return first.output().find("a later launch brings the window forward") != std::string::npos; },
      std::chrono::seconds(30)))
      << first.output();
  EXPECT_FALSE(first.wait({}).has_value()) << "the first keeps running";
}

// Launches made while the app is still building its window (they wait in its socket's queue until it listens, and
// keep coming) are answered on its main thread once its loop runs: the app neither crashes nor opens a second window.
TEST_F(SingleInstanceTest, LaunchesWhileTheAppIsStillStarting) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const testing::EnvOverrides env = app_env();
  const auto socket = dir_ / kAppId / "instance.sock";
  testing::Process first({PELKO_APP_EXE}, env);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(socket) || first.wait({}).has_value(); },
                                  std::chrono::seconds(60)))
      << first.output();
  std::vector<std::unique_ptr<testing::Process>> later;
  while (!loaded(first) && !first.wait({}).has_value() && later.size() < 8)
    later.push_back(std::make_unique<testing::Process>(std::vector<std::string>{PELKO_APP_EXE}, env));
  for (auto& launch : later) {
    EXPECT_TRUE(launch->wait(std::chrono::seconds(60)).has_value()) << launch->output();
    EXPECT_FALSE(loaded(*launch)) << "a later launch opened no window";
  }
  EXPECT_FALSE(first.wait({}).has_value()) << "the app keeps running\n" << first.output();
  EXPECT_TRUE(testing::eventually([&] { return loaded(first); }, std::chrono::seconds(60))) << first.output();
}

// Launches right after the running app was asked to close: the closing app takes no message, so none of them ends
// with status 0 and no window; once it has gone, exactly one of them opens a window and the other hands over to it,
// however long the closing app and the new one take (the two never both become the app).
TEST_F(SingleInstanceTest, LaunchesRacingAClosingApp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const testing::EnvOverrides env = app_env();
  testing::Process first({PELKO_APP_EXE}, env);
  ASSERT_TRUE(testing::eventually([&] { return loaded(first); }, std::chrono::seconds(60))) << first.output();
  ::kill(first.pid(), SIGTERM);
  testing::Process second({PELKO_APP_EXE}, env);
  testing::Process third({PELKO_APP_EXE}, env);
  const auto both = [&] { return "second launch:\n" + second.output() + "\nthird launch:\n" + third.output(); };
  EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0) << first.output();
  // One of the two is handed over to the other and ends; the other is the app now.
  std::optional<int> ended;
  testing::Process* app = nullptr;
  ASSERT_TRUE(testing::eventually(
      [&] {
        if (!ended && (ended = second.wait(std::chrono::milliseconds(0)))) app = &third;
        if (!ended && (ended = third.wait(std::chrono::milliseconds(0)))) app = &second;
        return ended.has_value();
      },
      std::chrono::seconds(120)))
      << both();
  EXPECT_EQ(*ended, 0) << both();
  EXPECT_TRUE(testing::eventually([&] { return loaded(*app); }, std::chrono::seconds(60))) << both();
  const testing::Process& handed = app == &second ? third : second;
  EXPECT_FALSE(loaded(handed)) << "the launch that was handed over opened no window\n" << both();
  EXPECT_FALSE(app->wait({}).has_value()) << "the app keeps running\n" << both();
}
#endif

// An instance that is going away does not take the message; the launch waits for it to go and becomes the first.
TEST_F(SingleInstanceTest, ALaunchIsNotHandedOverToAnInstanceGoingAway) {
  auto first = SingleInstance::claim(kAppId, "first");
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().full());
  std::mutex m;
  std::condition_variable cv;
  int refused = 0;
  (*first)->serve([&](std::string) {
    std::lock_guard l(m);
    ++refused;
    cv.notify_all();
    return false;
  });
  std::thread going([&] {
    std::unique_lock l(m);
    cv.wait(l, [&] { return refused > 0; });
    l.unlock();
    first->reset();  // the instance ends: its lock and socket go
  });
  auto second = SingleInstance::claim(kAppId, "second");
  going.join();
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_TRUE(second->has_value()) << "the second launch is the app now";
  EXPECT_GE(refused, 1);
}

// An instance that holds on but never takes a launch is said as such: the launch does not become a second first
// instance beside it.
TEST_F(SingleInstanceTest, AnInstanceThatNeverTakesTheLaunchIsSaid) {
  auto first = SingleInstance::claim(kAppId, "first");
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().full());
  (*first)->serve([](std::string) { return false; });
  auto second = SingleInstance::claim(kAppId, "second", std::chrono::seconds(1));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().detail<InstanceNotAnswering>()) << second.error().full();
}

// An instance that holds the lock but cannot be reached (here its socket's name leads nowhere) is not one a launch
// may start beside either: the launch is refused, and the error keeps the system's reason.
TEST_F(SingleInstanceTest, AnInstanceThatCannotBeReachedIsSaid) {
  auto first = SingleInstance::claim(kAppId, "first");
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().full());
  const auto socket = dir_ / kAppId / "instance.sock";
  std::filesystem::remove(socket);
  std::filesystem::create_symlink("instance.sock", socket);  // connecting fails with ELOOP
  auto second = SingleInstance::claim(kAppId, "second", std::chrono::seconds(1));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().detail<InstanceNotAnswering>()) << second.error().full();
  EXPECT_NE(second.error().full().find("connect to the running instance"), std::string::npos) << second.error().full();
}

TEST_F(SingleInstanceTest, OneClaimWinsAndAStaleSocketIsReplaced) {
  // A socket file left by a copy that crashed does not stop a new first instance.
  std::filesystem::create_directories(dir_ / kAppId);
  ::chmod((dir_ / kAppId).c_str(), 0700);
  std::ofstream(dir_ / kAppId / "instance.sock") << "stale";
  auto first = SingleInstance::claim(kAppId, "a");
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().full());
  std::string got;
  std::mutex m;
  std::condition_variable cv;
  (*first)->serve([&](std::string message) {
    std::lock_guard l(m);
    got = message;
    cv.notify_all();
    return true;
  });
  auto second = SingleInstance::claim(kAppId, "hello from the second");
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_FALSE(second->has_value());
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got, "hello from the second");
}

TEST_F(SingleInstanceTest, RuntimeFolderOpenToOthersIsRefused) {
  std::filesystem::create_directories(dir_ / kAppId);
  ::chmod((dir_ / kAppId).c_str(), 0755);
  auto claimed = SingleInstance::claim(kAppId, "x");
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().full().find("open to other users"), std::string::npos) << claimed.error().full();
}

}  // namespace
}  // namespace pelko::platform
