/*
 * Tests run_git, git_stdout, git_show and repo_rel_path against real git, and against a fake git
 * placed first on PATH. They check captured output and exit status, names left unquoted, the fixed
 * texts for a missing git and for a timeout, and how project-relative paths are normalised or
 * refused.
 */
#include "git/runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "git/git_env.hpp"

namespace pelko::git {
namespace {

using testing::GitEnv;

TEST(GitRunner, CapturesOutputExitAndUnquotedNames) {
  GitEnv env;
  env.init_with_commit();
  env.sh("echo x > 'đường_dẫn.txt'");
  auto run = env.run(run_git(env.repo(), argv("status", "--porcelain=v1"), 10));
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_TRUE(run->ok);
  // The non-ASCII name comes back as raw UTF-8 rather than in git's quoted form.
  EXPECT_EQ(run->stdout_bytes, "?? đường_dẫn.txt\n");

  auto failed = env.run(run_git(env.repo(), argv("rev-parse", "--verify", "nope"), 10));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_FALSE(failed->stderr_text.empty());
  // stderr_text has its trailing line feed stripped.
  EXPECT_NE(failed->stderr_text.back(), '\n');
}

TEST(GitRunner, StdoutTextAndFailureTexts) {
  GitEnv env;
  env.init_with_commit();
  auto head = env.run(git_stdout(env.repo(), argv("symbolic-ref", "--short", "HEAD")));
  ASSERT_TRUE(head) << head.error().text();
  EXPECT_EQ(*head, "main\n");
  // Nothing to commit: git explains on standard output only.
  auto commit = env.run(git_stdout(env.repo(), argv("commit", "-m", "x")));
  ASSERT_FALSE(commit);
  // Standard error is empty here, so git_stdout gives a generic failure text naming the
  // subcommand.
  EXPECT_EQ(commit.error().text(), "git commit thất bại");
  EXPECT_EQ(env.run(git_show(env.repo(), "HEAD:a.txt")), std::optional<std::string>("one\n"));
  // git_show answers nullopt for a missing object rather than an error.
  EXPECT_EQ(env.run(git_show(env.repo(), "HEAD:missing.txt")), std::nullopt);
}

TEST(GitRunner, MissingGitAndTimeOut) {
  GitEnv env;
  env.init_with_commit();
  const std::string saved_path = std::getenv("PATH");
  // A fake git that sleeps, first on the PATH; a marker shows it finished after the caller gave up.
  const auto bin = env.dir() / "bin";
  // The fake git sleeps 1.3 seconds and then writes the marker file.
  env.dir().write("bin/git", "#!/bin/sh\nsleep 1.3\necho done > '" + (env.dir() / "finished").string() + "'\n");
  ::chmod(bin.c_str(), 0755);
  ::chmod((bin / "git").c_str(), 0755);

  ::setenv("PATH", (env.dir() / "empty").c_str(), 1);
  // PATH points at a folder with no git, so nothing can start, and git_show then also answers
  // nullopt.
  auto missing = env.run(run_git(env.repo(), argv("status"), 5));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("Không chạy được git (hãy kiểm tra git đã cài trên máy): ", 0), 0u);
  EXPECT_EQ(env.run(git_show(env.repo(), "HEAD:a.txt")), std::nullopt);

  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  // A 1 second limit against the 1.3 second sleep: the call must return timeout_text well before
  // 1.8 seconds.
  auto slow = env.run(run_git(env.repo(), argv("status"), 1));
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(), timeout_text);
  // The abandoned git is not killed: it finishes its work.
  for (int i = 0; i < 60 && !std::filesystem::exists(env.dir() / "finished"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(env.dir() / "finished"));
}

TEST(GitRunner, RepoRelPathTable) {
  GitEnv env;
  env.init_with_commit();
  env.sh("mkdir -p src/lib && touch src/lib/a.rs && ln -s /etc escape");
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // the relative path, or the error text
    bool ok;
  };
  const std::string outside = "DENIED_BY_POLICY: path is outside the project: ";
  // Backslashes become slashes and padding is trimmed. Absolute paths, NUL and a .. piece are
  // refused, while ./ pieces, doubled slashes and dots inside a name pass unchanged, and the file
  // need not exist. A symbolic link leading outside gets a different text.
  const std::vector<Case> cases = {
      {"padded backslashes", "  src\\lib\\a.rs ", "src/lib/a.rs", true},
      {"empty", "", "Đường dẫn file không hợp lệ.", false},
      {"blank", "   ", "Đường dẫn file không hợp lệ.", false},
      {"leading slash", "/etc/passwd", "Đường dẫn file không hợp lệ.", false},
      {"leading backslash", "\\x", "Đường dẫn file không hợp lệ.", false},
      {"nul", std::string("a\0b", 3), "Đường dẫn file không hợp lệ.", false},
      {"dot dot alone", "..", "Đường dẫn không được phép ra ngoài thư mục dự án.", false},
      {"dot dot inside", "a/../b", "Đường dẫn không được phép ra ngoài thư mục dự án.", false},
      {"dot piece and double slash", "./x//y", "./x//y", true},
      {"two dots inside a name", "a..b", "a..b", true},
      {"deleted file", "gone/file.txt", "gone/file.txt", true},
      {"link leading outside", "escape/passwd", outside + "escape/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = repo_rel_path(env.repo(), c.input);
    ASSERT_EQ(got.ok(), c.ok) << (got ? *got : got.error().text());
    EXPECT_EQ(c.ok ? *got : got.error().text(), c.expected);
  }
  // repo_root fails for a folder that does not exist.
  EXPECT_FALSE(repo_root((env.dir() / "nope").string()));
}

}  // namespace
}  // namespace pelko::git
