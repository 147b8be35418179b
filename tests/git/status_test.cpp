/*
 * Tests status, which answers one JSON object for a project folder. The object says whether the
 * folder is a repository and gives branch and branch list, ahead and behind counts, remote, recent
 * commits, and the staged and working-tree change lists. Cases run real git through GitEnv,
 * covering subfolder projects, planted repository files, a broken index and repeated polls counted
 * through a wrapper git. The pure readers parse_porcelain_v2 and parse_ahead_behind are checked
 * directly, the first against parse_porcelain on the same states.
 */
#include "git/status.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "git/changes.hpp"
#include "git/git_env.hpp"
#include "git/runner.hpp"

namespace pelko::git {
namespace {

using testing::GitEnv;

// Builds a change list in the form status returns, each entry carrying path and status keys.
Json changes(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  for (const auto& [status, path] : list) out.push_back(Json{{"path", path}, {"status", status}});
  return out;
}

TEST(GitStatus, NotARepository) {
  GitEnv env;
  auto plain = env.run(status(env.root()));
  ASSERT_TRUE(plain) << plain.error().text();
  // A folder outside any repository is not an error: it answers isRepo false with a null error.
  EXPECT_EQ(*plain, (Json{{"isRepo", false}, {"error", nullptr}}));

  // The same under a Vietnamese git: the English wording is still recognised.
  ::setenv("LANGUAGE", "vi", 1);
  auto vi = env.run(status(env.root()));
  ::unsetenv("LANGUAGE");
  ASSERT_TRUE(vi);
  EXPECT_EQ(*vi, (Json{{"isRepo", false}, {"error", nullptr}}));

  env.sh("git init -q -b main");
  // Inside the .git folder itself, status still answers, with isRepo false.
  auto inside_git_dir = env.run(status((env.repo() / ".git").string()));
  ASSERT_TRUE(inside_git_dir);
  EXPECT_EQ((*inside_git_dir)["isRepo"], false);

  // A folder that does not exist fails outright.
  EXPECT_FALSE(env.run(status((env.repo() / "missing").string())));
}

TEST(GitStatus, PlantedRepositoryFilesRunNothing) {
  GitEnv env;
  // What a remote agent could write into a project folder that is not a repository.
  const auto marker = env.dir() / "ran";
  // These files make the folder look like a bare repository whose config would run a command
  // through fsmonitor or a shell alias. status must answer isRepo false without the marker file
  // appearing.
  env.sh(
      "mkdir -p objects refs/heads && echo 'ref: refs/heads/main' > HEAD && printf '[core]\\n\\tbare = true\\n"
      "\\tfsmonitor = \"touch " +
      marker.string() + "; true\"\\n[alias]\\n\\tstatus = !touch " + marker.string() + "\\n' > config");
  auto got = env.run(status(env.root()));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["isRepo"], false);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GitStatus, UnbornBranch) {
  GitEnv env;
  // A repository with no commit: the branch comes from HEAD, while branches and recentCommits stay
  // empty and the counts stay zero.
  env.sh("git init -q -b trunk && echo x > new.txt && echo y > added.txt && git add added.txt");
  auto got = env.run(status(env.root()));
  ASSERT_TRUE(got) << got.error().text();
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
  // After this, a.txt is modified both in the index and on disk, and b.txt is renamed in the
  // index. c.txt is deleted on disk, two untracked names hold a line feed and non-ASCII, and
  // moved.txt is an intent-to-add rename.
  env.sh(
      "echo b > b.txt && echo c > c.txt && echo d > 'ab cd.txt' && git add . && git commit -q -m 'second\tsubject'"
      " && git mv b.txt renamed.txt && echo two > a.txt && git add a.txt && echo three > a.txt && rm c.txt"
      " && printf x > \"$(printf 'new\\nline.txt')\" && echo v > 'tệp.txt'"
      " && mv 'ab cd.txt' moved.txt && git add -N moved.txt");
  auto got = env.run(status(env.root()));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ((*got)["branch"], "main");
  EXPECT_EQ((*got)["branches"], Json::array({"main"}));
  EXPECT_EQ((*got)["staged"], changes({{"M", "a.txt"}, {"R", "renamed.txt"}}));
  // Renames report only their new path.
  EXPECT_EQ((*got)["changes"],
            changes({{"M", "a.txt"}, {"D", "c.txt"}, {"R", "moved.txt"}, {"U", "new\nline.txt"}, {"U", "tệp.txt"}}));
  const auto& commits = (*got)["recentCommits"];
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0]["message"], "second\tsubject");
  EXPECT_EQ(commits[0]["author"], "Tester");
  // hash is the full 40-character id, and commits come newest first.
  EXPECT_EQ(commits[0]["hash"].get<std::string>().size(), 40u);
  EXPECT_EQ(commits[1]["message"], "first");
}

TEST(GitStatus, DetachedHeadAndUpstream) {
  GitEnv env;
  env.init_with_commit();
  env.sh(
      "git init -q --bare -b main ../remote.git && git remote add origin ../remote.git && git push -q -u origin main"
      " && echo 2 > a.txt && git commit -qam two && echo 3 > a.txt && git commit -qam three"
      " && git clone -q ../remote.git ../other && cd ../other && echo z > z.txt && git add z.txt"
      " && git commit -qm other && git push -q origin main && cd ../repo && git fetch -q");
  auto got = env.run(status(env.root()));
  ASSERT_TRUE(got) << got.error().text();
  // Two local commits not yet pushed and one fetched from the other clone give ahead 2 and behind
  // 1.
  EXPECT_EQ((*got)["ahead"], 2);
  EXPECT_EQ((*got)["behind"], 1);
  EXPECT_EQ((*got)["hasRemote"], true);
  EXPECT_EQ((*got)["remoteName"], "origin");
  EXPECT_EQ((*got)["remoteUrl"], "../remote.git");

  env.sh("git checkout -q --detach HEAD~1");
  // On a detached HEAD, branch holds a commit id rather than the word HEAD, and ahead is 0.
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
  ASSERT_TRUE(got) << got.error().text();
  // Paths are relative to the project folder app, and outside.txt lies outside it, so it appears
  // in neither list.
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
  // The whole status fails, and git's own message about the index comes through.
  auto got = env.run(status(env.root()));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("index file"), std::string::npos) << got.error().text();
}

// The change lists read from porcelain v2 are those the v1 reader gives for the same state, record kind by kind.
TEST(GitStatus, VersionTwoListsEqualVersionOne) {
  struct State {
    const char* name;
    const char* setup;
  };
  const State states[] = {
      {"modified, staged, modified again; deleted; untracked",
       "echo two > a.txt && git add a.txt && echo three > a.txt && echo b > b.txt && git add b.txt && git commit -qm b"
       " && rm b.txt && echo n > new.txt"},
      {"names with spaces, a line feed, non-ASCII and a byte that is not UTF-8",
       "echo x > 'a b.txt' && printf x > \"$(printf 'new\\nline.txt')\" && echo v > 'tệp.txt'"
       " && printf x > \"$(printf 'n\\377.txt')\" && git add 'a b.txt'"},
      {"staged rename and copy, rename in the working tree only",
       "echo c > c.txt && echo 'ab cd' > 'ab cd.txt' && git add . && git commit -qm c && git mv c.txt 'r d.txt'"
       " && mv 'ab cd.txt' moved.txt && git add -N moved.txt"},
      {"type and mode changes", "chmod +x a.txt && ln -s a.txt link && git add link && rm link && echo f > link"},
      {"an untracked folder and an ignored file",
       "mkdir -p u/v && echo x > u/v/w.txt && echo '*.log' > .gitignore && echo l > x.log"},
      {"a merge conflict",
       "git checkout -qb side && echo side > a.txt && git commit -qam side && git checkout -q main && echo main > a.txt"
       " && git commit -qam main && (git merge -q side || true) && echo n > both.txt"},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    GitEnv env;
    env.init_with_commit();
    // Each state is built in a fresh repository after the first commit.
    env.sh(state.setup);
    auto v1 = env.run(run_git(env.repo(), argv("status", "--porcelain=v1", "-z"), 30));
    auto v2 = env.run(run_git(env.repo(), argv("status", "--porcelain=v2", "--branch", "-z"), 30));
    ASSERT_TRUE(v1 && v1->ok && v2 && v2->ok);
    const auto old_lists = parse_porcelain(v1->stdout_bytes);
    const auto read = parse_porcelain_v2(v2->stdout_bytes);
    // Guards against both readers agreeing only because both lists are empty.
    EXPECT_FALSE(old_lists.staged.empty() && old_lists.changes.empty());
    EXPECT_EQ(read.lists.staged, old_lists.staged);
    EXPECT_EQ(read.lists.changes, old_lists.changes);
    EXPECT_EQ(read.head, "main");
    EXPECT_EQ(read.oid.size(), 40u);
  }
  // Malformed records and an unterminated tail are skipped.
  constexpr char odd_bytes[] = "1 .M\0? \0x\0# branch.ab +3 -x\0? a\0? tail";
  // Of these records only the untracked a survives: the short 1 record, the empty ? path, the
  // unknown x and the unterminated tail are skipped. ahead reads from +3, while the malformed -x
  // leaves behind at 0.
  const auto odd = parse_porcelain_v2(std::string_view(odd_bytes, sizeof odd_bytes - 1));
  EXPECT_EQ(odd.lists.changes, (std::vector<FileChange>{{"U", "a"}}));
  EXPECT_EQ(odd.ahead, 3u);
  EXPECT_EQ(odd.behind, 0u);
}

// Repeated polls start one git process while nothing that shapes the answer changed, and see every change to the
// refs, the configuration, the commit checked out and the repository's extent.
TEST(GitStatus, PollsAgainWithOneProcessAndSeeEveryChange) {
  GitEnv env;
  const auto bin = env.dir() / "bin";
  const auto calls = env.dir() / "calls";
  std::filesystem::create_directories(bin);
  {
    // The wrapper appends its arguments to the calls file, one line per start, and then runs
    // /usr/bin/git.
    std::ofstream wrapper(bin / "git");
    wrapper << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\nexec /usr/bin/git \"$@\"\n";
  }
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  // git through a wrapper that notes every start, and commits dated long ago, so that their times read the same
  // from one poll to the next.
  struct Restore {
    std::string path = std::getenv("PATH");
    // Puts PATH back and clears the fixed commit date when the test ends, including on an early
    // return from a failed ASSERT.
    ~Restore() {
      ::setenv("PATH", path.c_str(), 1);
      ::unsetenv("GIT_COMMITTER_DATE");
    }
  } restore;
  ::setenv("PATH", (bin.string() + ":" + restore.path).c_str(), 1);
  ::setenv("GIT_COMMITTER_DATE", "2020-01-01T00:00:00Z", 1);
  // Entries written a moment ago could change again unseen within the same time stamp: age them.
  auto settle = [&] { env.sh("find . -path ./.git/objects -prune -o -exec touch -h -d '2020-01-02' {} +"); };
  // Counts the lines written since the last count and then deletes the file, so each count covers
  // only the calls in between.
  auto count_calls = [&] {
    std::ifstream in(calls);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    std::filesystem::remove(calls);
    return n;
  };
  env.init_with_commit();
  env.sh("mkdir app && echo x > app/x.txt && git add app && git commit -qm app && echo y > app/y.txt");
  settle();
  const auto project = (env.repo() / "app").string();
  auto first = env.run(status(project));
  ASSERT_TRUE(first) << first.error().text();
  // Discards the calls made by setup and the first poll.
  count_calls();
  auto again = env.run(status(project));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // A repeat poll with nothing changed starts git exactly once and gives an identical answer.
  EXPECT_EQ(count_calls(), 1u);

  struct Change {
    const char* name;
    const char* line;
    std::function<void(const Json&)> check;
  };
  // Each step changes something that shapes the answer. The next poll must show it, and the poll
  // after must again start git only once.
  const std::vector<Change> steps = {
      {"a new branch", "git branch feature/x",
       [](const Json& s) {
         EXPECT_EQ(s["branches"], Json::array({"feature/x", "main"}));
       }},
      {"a commit", "git add app/y.txt && git commit -qm y",
       [](const Json& s) {
         EXPECT_EQ(s["recentCommits"][0]["message"], "y");
         EXPECT_EQ(s["changes"], Json::array());
       }},
      {"a branch checked out", "git checkout -q feature/x", [](const Json& s) { EXPECT_EQ(s["branch"], "feature/x"); }},
      {"a remote and upstream",
       "git remote add origin ../o.git && git init -q --bare ../o.git && git push -q -u origin feature/x && git commit "
       "-q --allow-empty -m e",
       [](const Json& s) {
         EXPECT_EQ(s["remoteName"], "origin");
         EXPECT_EQ(s["remoteUrl"], "../o.git");
         EXPECT_EQ(s["ahead"], 1);
       }},
      {"a detached head", "git checkout -q --detach HEAD~1",
       [](const Json& s) {
         // The detached branch is 7 characters long, and the log now starts at the commit app.
         EXPECT_EQ(s["branch"].get<std::string>().size(), 7u);
         EXPECT_EQ(s["recentCommits"][0]["message"], "app");
       }},
      {"a remote renamed", "git remote rename origin up", [](const Json& s) { EXPECT_EQ(s["remoteName"], "up"); }},
      {"the project made its own repository", "cd app && git init -q -b own",
       [](const Json& s) {
         // Once app is its own repository, the status follows it: branch own, with x.txt
         // untracked.
         EXPECT_EQ(s["branch"], "own");
         EXPECT_EQ(s["changes"], changes({{"U", "x.txt"}}));
       }},
  };
  for (const auto& change : steps) {
    SCOPED_TRACE(change.name);
    env.sh(change.line);
    settle();
    auto got = env.run(status(project));
    ASSERT_TRUE(got) << got.error().text();
    change.check(*got);
    count_calls();
    auto same = env.run(status(project));
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *got);
    EXPECT_EQ(count_calls(), 1u);
  }
}

TEST(GitStatus, AheadBehindParsing) {
  using Counts = std::pair<std::uint64_t, std::uint64_t>;
  // The first number is ahead and the second behind. A leading + is skipped, a value that does not
  // parse counts as 0, and empty input gives 0 and 0.
  EXPECT_EQ(parse_ahead_behind("3\t5\n"), Counts(3, 5));
  EXPECT_EQ(parse_ahead_behind("+2 x"), Counts(2, 0));
  EXPECT_EQ(parse_ahead_behind(""), Counts(0, 0));
  EXPECT_EQ(parse_ahead_behind("-1 4"), Counts(0, 4));
}

}  // namespace
}  // namespace pelko::git
