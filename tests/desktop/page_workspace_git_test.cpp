// The workspace's terminal and Git panel in the real window, on a real temporary git repository: a command run and
// stopped (its whole process group ends), the diff of a changed file, and a commit.
#include "helpers/page_driver.hpp"

#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

namespace pelko::testing {
namespace {

constexpr const char* kEnter = "\xEE\x80\x87";  // WebDriver's Enter key (U+E007)

// Runs a shell line; its standard output.
std::string shell(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// A process that still runs: it exists and is not a zombie waiting to be reaped.
bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

class PageWorkspaceGit : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ostringstream lines;
    for (int i = 1; i <= 60; ++i) lines << "line " << i << "\n";
    home_.write("shop/app.txt", lines.str());
    const std::string setup = "cd '" + repo().string() +
                              "' && git init -q -b main && git config user.name Lan && "
                              "git config user.email lan@example.invalid && git add -A && git commit -q -m first";
    ASSERT_EQ(std::system(setup.c_str()), 0);
    std::string changed = lines.str();
    changed.replace(changed.find("line 30\n"), 8, "line thirty\n");
    home_.write("shop/app.txt", changed);
  }

  std::filesystem::path repo() const { return home_ / "shop"; }
};

TEST_F(PageWorkspaceGit, TerminalRunAndStopDiffAndCommit) {
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_workspace(repo()));

  // A command with a child in the background; Stop ends both.
  click_xpath("//button[starts-with(@title, 'Bật/tắt Terminal')]");
  // The output line "ready-42" is not in the command as shown, so it appears only once the command ran.
  type_when_shown("input[aria-label='Lệnh']", "echo $$ > pids; sleep 300 & echo $! >> pids; echo ready-$((6*7)); wait");
  type("input[aria-label='Lệnh']", kEnter);
  ASSERT_TRUE(shows("ready-42")) << page_text();
  std::vector<pid_t> pids;
  {
    std::ifstream in(repo() / "pids");
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  }
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(running(pid)) << pid;
  click_button("Dừng");
  ASSERT_TRUE(shows("⏹ Đã dừng lệnh.")) << page_text();
  for (pid_t pid : pids) {
    for (int i = 0; i < 300 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(running(pid)) << "process " << pid << " outlived the stop";
  }
  std::filesystem::remove(repo() / "pids");

  // The Git panel: the changed file's diff, then a commit.
  click_xpath("//button[@aria-label='Git & điểm khôi phục']");
  // Section titles are upper-cased by style: look at the text itself.
  ASSERT_TRUE(session_->wait_until("return document.body.textContent.includes('Thay đổi (1)');")) << page_text();
  click_xpath("//ul[@aria-label='Thay đổi']//button[normalize-space(.)='Mapp.txt']");
  ASSERT_TRUE(shows("Git · Thay đổi chưa commit")) << page_text();
  EXPECT_TRUE(shows("line thirty"));
  EXPECT_TRUE(shows("+1"));
  screenshot("page-workspace-git-diff.png");

  type_when_shown("textarea[aria-label='Nội dung commit']", "Đổi dòng 30");
  click_button("Commit");
  ASSERT_TRUE(shows("Đã commit thành công.")) << page_text();
  EXPECT_EQ(shell("git -C '" + repo().string() + "' log -1 --format=%s"), "Đổi dòng 30\n");
  EXPECT_EQ(shell("git -C '" + repo().string() + "' status --porcelain"), "");
  screenshot("page-workspace-git-committed.png");
}

}  // namespace
}  // namespace pelko::testing

#endif
