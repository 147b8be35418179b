#include "git/status.hpp"

#include <gtest/gtest.h>

#include "git/git_env.hpp"

namespace pelko::git {
namespace {

using testing::GitEnv;

Json changes(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  for (const auto& [status, path] : list) out.push_back(Json{{"path", path}, {"status", status}});
  return out;
}

TEST(GitStatus, NotARepository) {
  GitEnv env;
  auto plain = env.run(status(env.root()));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, (Json{{"isRepo", false}, {"error", nullptr}}));

  // The same under a Vietnamese git: the English wording is still recognised.
  ::setenv("LANGUAGE", "vi", 1);
  auto vi = env.run(status(env.root()));
  ::unsetenv("LANGUAGE");
  ASSERT_TRUE(vi);
  EXPECT_EQ(*vi, (Json{{"isRepo", false}, {"error", nullptr}}));

  env.sh("git init -q -b main");
  auto inside_git_dir = env.run(status((env.repo() / ".git").string()));
  ASSERT_TRUE(inside_git_dir);
  EXPECT_EQ((*inside_git_dir)["isRepo"], false);

  EXPECT_FALSE(env.run(status((env.repo() / "missing").string())));
}

TEST(GitStatus, PlantedRepositoryFilesRunNothing) {
  GitEnv env;
  // What a remote agent could write into a project folder that is not a repository.
  const auto marker = env.dir() / "ran";
  env.sh("mkdir -p objects refs/heads && echo 'ref: refs/heads/main' > HEAD && printf '[core]\\n\\tbare = true\\n"
         "\\tfsmonitor = \"touch " + marker.string() + "; true\"\\n[alias]\\n\\tstatus = !touch " + marker.string() +
         "\\n' > config");
  auto got = env.run(status(env.root()));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["isRepo"], false);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GitStatus, UnbornBranch) {
  GitEnv env;
  env.sh("git init -q -b trunk && echo x > new.txt && echo y > added.txt && git add added.txt");
  auto got = env.run(status(env.root()));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["isRepo"], true);
  EXPECT_EQ((*got)["branch"], "trunk");
  EXPECT_EQ((*got)["branches"], Json::array());
  EXPECT_EQ((*got)["ahead"], 0);
  EXPECT_EQ((*got)["behind"], 0);
  EXPECT_EQ((*got)["hasRemote"], false);
  EXPECT_EQ((*got)["remoteName"], nullptr);
  EXPECT_EQ((*got)["recentCommits"], Json::array());
  EXPECT_EQ((*got)["staged"], changes({{"A", "added.txt"}}));
  EXPECT_EQ((*got)["changes"], changes({{"U", "new.txt"}}));
}

TEST(GitStatus, ChangeStatesAndLog) {
  GitEnv env;
  env.init_with_commit();
  env.sh("echo b > b.txt && echo c > c.txt && echo d > 'ab cd.txt' && git add . && git commit -q -m 'second\tsubject'"
         " && git mv b.txt renamed.txt && echo two > a.txt && git add a.txt && echo three > a.txt && rm c.txt"
         " && printf x > \"$(printf 'new\\nline.txt')\" && echo v > 'tệp.txt'"
         " && mv 'ab cd.txt' moved.txt && git add -N moved.txt");
  auto got = env.run(status(env.root()));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["branch"], "main");
  EXPECT_EQ((*got)["branches"], Json::array({"main"}));
  EXPECT_EQ((*got)["staged"], changes({{"M", "a.txt"}, {"R", "renamed.txt"}}));
  EXPECT_EQ((*got)["changes"], changes({{"M", "a.txt"}, {"D", "c.txt"}, {"R", "moved.txt"}, {"U", "new\nline.txt"},
                                        {"U", "tệp.txt"}}));
  const auto& commits = (*got)["recentCommits"];
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0]["message"], "second\tsubject");
  EXPECT_EQ(commits[0]["author"], "Tester");
  EXPECT_EQ(commits[0]["hash"].get<std::string>().size(), 40u);
  EXPECT_EQ(commits[1]["message"], "first");
}

TEST(GitStatus, DetachedHeadAndUpstream) {
  GitEnv env;
  env.init_with_commit();
  env.sh("git init -q --bare -b main ../remote.git && git remote add origin ../remote.git && git push -q -u origin main"
         " && echo 2 > a.txt && git commit -qam two && echo 3 > a.txt && git commit -qam three"
         " && git clone -q ../remote.git ../other && cd ../other && echo z > z.txt && git add z.txt"
         " && git commit -qm other && git push -q origin main && cd ../repo && git fetch -q");
  auto got = env.run(status(env.root()));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["ahead"], 2);
  EXPECT_EQ((*got)["behind"], 1);
  EXPECT_EQ((*got)["hasRemote"], true);
  EXPECT_EQ((*got)["remoteName"], "origin");
  EXPECT_EQ((*got)["remoteUrl"], "../remote.git");

  env.sh("git checkout -q --detach HEAD~1");
  auto detached = env.run(status(env.root()));
  ASSERT_TRUE(detached);
  const auto branch = (*detached)["branch"].get<std::string>();
  EXPECT_GE(branch.size(), 7u);
  EXPECT_NE(branch, "HEAD");
  EXPECT_EQ((*detached)["ahead"], 0);
}

TEST(GitStatus, ProjectInASubfolderSeesItsOwnPaths) {
  GitEnv env;
  env.init_with_commit();
  env.sh("mkdir -p app/src && echo x > app/src/main.c && echo y > outside.txt");
  auto got = env.run(status((env.repo() / "app").string()));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["changes"], changes({{"U", "src/main.c"}}));
  env.sh("git add app/src/main.c outside.txt");
  auto staged = env.run(status((env.repo() / "app").string()));
  ASSERT_TRUE(staged);
  EXPECT_EQ((*staged)["staged"], changes({{"A", "src/main.c"}}));
}

TEST(GitStatus, UnreadableIndexFailsTheWholeAnswer) {
  GitEnv env;
  env.init_with_commit();
  // Branch, remote and log still answer; only the change listing fails, and no partial answer goes out.
  env.sh("echo garbage > .git/index");
  auto got = env.run(status(env.root()));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("index file"), std::string::npos) << got.error();
}

TEST(GitStatus, AheadBehindParsing) {
  using Counts = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(parse_ahead_behind("3\t5\n"), Counts(3, 5));
  EXPECT_EQ(parse_ahead_behind("+2 x"), Counts(2, 0));
  EXPECT_EQ(parse_ahead_behind(""), Counts(0, 0));
  EXPECT_EQ(parse_ahead_behind("-1 4"), Counts(0, 4));
}

}  // namespace
}  // namespace pelko::git
