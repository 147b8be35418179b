// What the app leaves behind when it ends, and what it does with a page line it cannot read: driven through the
// headless app, a real process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "helpers/headless.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko {
namespace {

using namespace std::chrono_literals;

class AppEnd : public ::testing::Test {
 protected:
  testing::Headless start() {
    return testing::Headless(
        {{"HOME", (dir_ / "home").string()}, {"XDG_DATA_HOME", (dir_ / "data").string()}, {"PELKO_PROFILE", "AppEnd"}});
  }
  // Starts a terminal command whose background child (`background`) outlives the shell's own line, and answers that
  // child's id.
  std::string start_background_child(testing::Headless& app, const std::string& background) {
    std::filesystem::create_directories(dir_ / "project");
    auto started = app.call("project_exec",
                            Json{{"root", (dir_ / "project").string()}, {"command", background + " & echo $!; wait"}});
    EXPECT_TRUE(started.ok) << started.error;
    for (;;) {
      auto event = app.wait_event("local-term");
      if (!event) return {};
      if ((*event)["kind"] == "line") return (*event)["line"].get<std::string>();
    }
  }
  testing::TempDir dir_;
};

TEST_F(AppEnd, ACommandsBackgroundChildGoesWithTheApp) {
  // The background child in the command's group, and in a session of its own.
  const char* endings[] = {"quit", "SIGKILL"};
  const char* backgrounds[] = {"sleep 300", "setsid sleep 300"};
  for (const std::string ending : endings)
    for (const std::string background : backgrounds) {
      SCOPED_TRACE(ending + ", " + background);
      auto app = start();
      const std::string child = start_background_child(app, background);
      ASSERT_FALSE(child.empty());
      ASSERT_FALSE(pelko::testing::process_gone(std::stoi(child)));
      if (ending == "quit") {
        EXPECT_EQ(app.finish(), 0);
      } else {
        ::kill(app.pid(), SIGKILL);
        app.finish();
      }
      EXPECT_TRUE(testing::eventually([&] { return pelko::testing::process_gone(std::stoi(child)); }, 20s)) << child;
    }
}

TEST_F(AppEnd, ALineNestedTooDeepIsRefusedAndTheNextCallAnswered) {
  auto app = start();
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  app.send_line(R"({"id":1001,"cmd":"project_exec","args":{"root":"/","command":)" + deep + "}}");
  app.send_line(R"({"id":1002,"cmd":"project_exec","args":{"root":)" + deep + "}}");
  const int next = app.send("project_exec_stop");
  auto reply = app.wait_reply(next);
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace pelko
