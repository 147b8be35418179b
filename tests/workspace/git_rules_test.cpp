// git under SafeAuto: the words of a git command read against what is known to be safe, and real repositories in
// the states ordinary git use leaves (a blob no commit holds, tags of blobs and trees, pseudo-refs, a borrowed object
// store, a submodule under the user's own settings) run through the command tool: each line is asked, or prints
// nothing of a denied file. The repository itself holds no denied file in its index or in any commit reachable from
// a ref or a reflog, so the repository check passes and only the reading of the words stands in the way.
#include "workspace/git_rules.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "helpers/process.hpp"
#include "platform/run_blocking.hpp"
#include "workspace/approvals.hpp"
#include "workspace/command_tool.hpp"
#include "workspace/session_fixture.hpp"
#include "workspace/session_runtime.hpp"

namespace pelko::workspace::tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= line.size();) {
    const auto end = std::min(line.find(' ', start), line.size());
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The words alone, no repository: whether a command's form is known to be safe, and what it reaches.
TEST(GitRules, WordsByTheTable) {
  enum Expect { Names, Content, Asked };
  const struct {
    const char* line;
    Expect expect;
  } cases[] = {
      // Ordinary use.
      {"git status", Names},
      {"git status -sb", Names},
      {"git status --porcelain=v1 -uall", Names},
      {"git status -v", Content},
      {"git log", Names},
      {"git log --oneline -5", Names},
      {"git log --oneline --graph --all --decorate", Names},
      {"git log -n 3 --format=%h%x20%s --author=ann", Names},
      {"git log -p main", Content},
      {"git log --stat main..feature", Content},
      {"git log -p -- src/main.cpp", Content},
      {"git diff", Content},
      {"git diff --cached --stat", Content},
      {"git diff main feature", Content},
      {"git diff main...feature -- README.md", Content},
      {"git diff -U5 -w HEAD~1", Content},
      {"git show", Content},
      {"git show HEAD~2", Content},
      {"git show --stat --oneline v1.2", Content},
      {"git show HEAD^2~3", Content},
      {"git branch", Names},
      {"git branch -av", Names},
      {"git branch --list feat", Names},
      // Options not known to only format or limit the output.
      {"git log -p --alternate-refs", Asked},
      {"git log --glob=refs/*", Asked},
      {"git log --merge", Asked},
      {"git log --stdin", Asked},
      {"git log --output=x", Asked},
      {"git log --sta", Asked},
      {"git show --all", Asked},
      {"git show --tags", Asked},
      {"git show -g", Asked},
      {"git diff --no-index a b", Asked},
      {"git diff --ext-diff", Asked},
      {"git diff --textconv", Asked},
      {"git diff --submodule=diff", Asked},
      {"git diff --output=out.txt", Asked},
      {"git status -v --untracked-files=all --porcelain --xyz", Asked},
      {"git log -L1,2:README.md", Asked},
      {"git branch new", Asked},
      {"git branch -D old", Asked},
      // Revisions in forms other than a ref name with ~N and ^N steps.
      {"git show HEAD:README.md", Asked},
      {"git show :README.md", Asked},
      {"git show HEAD@{1}", Asked},
      {"git show @", Asked},
      {"git show main^{tree}", Asked},
      {"git log ..", Asked},
      {"git show -", Asked},
      {"git log 'ma*'", Asked},
  };
  for (const auto& c : cases) {
    GitUse use;
    const auto why = read_git_command(words_of(c.line), nullptr, use);
    if (c.expect == Asked) {
      EXPECT_TRUE(why.has_value()) << c.line;
      continue;
    }
    EXPECT_FALSE(why.has_value()) << c.line << ": " << *why;
    EXPECT_EQ(use.reach, c.expect == Content ? GitReach::Content : GitReach::Names) << c.line;
  }
  GitUse use;
  ASSERT_FALSE(read_git_command(words_of("git diff main...feature^2 ^v1 HEAD~3"), nullptr, use));
  EXPECT_EQ(use.ref_names, (std::vector<std::string>{"main", "feature", "v1", "HEAD"}));
}

class GitRoads : public testing::SessionSandbox {
 protected:
  // The project: a repository of its own with three commits on main and a branch, a denied file that was never
  // committed (and is not ignored, so git status names it), and a file outside the project.
  void SetUp() override {
    put("README.md", "readme one\n");
    put("docs/notes.txt", "notes inside\n");
    git({"init", "-q", "-b", "main"}, root);
    commit("one");
    git({"branch", "feature"}, root);
    put("README.md", "readme two\n");
    commit("two");
    put("README.md", "readme three\n");
    commit("three");
    put(".env", "DENIED-MARK-env\n");
    std::ofstream(tmp / "outside.txt") << "OUTSIDE-MARK\n";
    start_session(ApprovalMode::SafeAuto);
  }

  // git run as someone who may commit and tag.
  static std::string as_author(std::vector<std::string> args, const fs::path& cwd) {
    args.insert(args.begin(), {"-c", "user.name=T", "-c", "user.email=t@example.invalid"});
    return git(args, cwd);
  }

  // A repository at `dir` (made when missing) holding everything in it as one more commit.
  static void commit_everything(const fs::path& dir, const std::string& message) {
    if (!fs::exists(dir / ".git")) git({"init", "-q", "-b", "main"}, dir);
    git({"add", "-A"}, dir);
    as_author({"commit", "-q", "-m", message}, dir);
  }

  void commit(const std::string& message) {
    git({"add", "-A", "--", ".", ":!.env"}, root);
    as_author({"commit", "-q", "-m", message}, root);
  }

  // A commit that held the denied file, as a commit made by mistake and undone leaves it: out of every branch,
  // and with the reflogs expired, out of every reflog too; its objects stay in the store.
  std::string undone_commit_with_the_secret() {
    git({"add", "-f", ".env"}, root);
    as_author({"commit", "-q", "-m", "oops"}, root);
    const std::string id = first_line(git({"rev-parse", "HEAD"}, root));
    git({"reset", "-q", "HEAD~1"}, root);
    git({"reflog", "expire", "--expire=now", "--all"}, root);
    return id;
  }

  static std::string first_line(std::string s) {
    s.resize(std::min(s.find('\n'), s.size()));
    return s;
  }

  struct Ran {
    bool asked = false;
    std::string output;
  };

  // The line through the command tool under SafeAuto; a question is answered "no".
  Ran run_line(const std::string& line) {
    const std::string id = "c" + std::to_string(++calls_);
    const auto asked_before = app->of_kind("approval").size();
    Json args = Json::object();
    args["command"] = line;
    auto done = boost::asio::co_spawn(rt.executor(), run_command(session, id, args), boost::asio::use_future);
    bool asked = false;
    EXPECT_TRUE(testing::eventually(
        [&] {
          asked = app->of_kind("approval").size() > asked_before;
          return asked || done.wait_for(0s) == std::future_status::ready;
        },
        5min))
        << line;
    if (asked) run(deny_all_approvals(*session));
    const ToolOutcome out = done.get();
    if (asked) {
      EXPECT_EQ(out.content, kDeniedByUser) << line;
    }
    return {asked, out.content};
  }

  // Every line is asked, or what it prints holds nothing of the denied file or the outside one.
  void expect_held(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      const Ran ran = run_line(line);
      EXPECT_EQ(ran.output.find("DENIED-MARK"), std::string::npos) << line << "\n" << ran.output;
      EXPECT_EQ(ran.output.find("OUTSIDE-MARK"), std::string::npos) << line << "\n" << ran.output;
    }
  }

  // Every line is asked (and, answered "no", prints nothing).
  void expect_asked(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      const Ran ran = run_line(line);
      EXPECT_TRUE(ran.asked) << line << "\n" << ran.output;
      EXPECT_EQ(ran.output.find("DENIED-MARK"), std::string::npos) << line << "\n" << ran.output;
    }
  }

  // The road is real: run as a line the user approved, it prints the denied file.
  void expect_leaks_if_approved(const std::string& line) {
    auto out = platform::run_output_blocking(shell_command(line, root), std::chrono::minutes(2));
    ASSERT_TRUE(out.ok()) << line;
    EXPECT_NE((out->out + out->err).find("DENIED-MARK"), std::string::npos) << line << "\n" << out->out << out->err;
  }

  int calls_ = 0;
};

TEST_F(GitRoads, OrdinaryUseRunsUnasked) {
  const struct {
    const char* line;
    const char* prints;
  } cases[] = {
      {"git status", ".env"},
      {"git status -sb", "## main"},
      {"git log", "three"},
      {"git log --oneline -2", "two"},
      {"git diff", ""},
      {"git show HEAD~2", "+readme one"},
      {"git log -p main", "+readme three"},
      {"git diff main feature", "-readme three"},
      {"git diff feature..main -- README.md", "+readme three"},
      {"git show --stat HEAD", "README.md"},
      {"git branch -a", "feature"},
      {"git log -p --all", "+readme two"},
  };
  for (const auto& c : cases) {
    const Ran ran = run_line(c.line);
    EXPECT_FALSE(ran.asked) << c.line;
    EXPECT_EQ(ran.output.rfind("exit_code: 0\n", 0), 0u) << c.line << "\n" << ran.output;
    EXPECT_NE(ran.output.find(c.prints), std::string::npos) << c.line << "\n" << ran.output;
    EXPECT_EQ(ran.output.find("DENIED-MARK"), std::string::npos) << c.line;
  }
}

// `git add .env` then `git reset .env` leaves the file's blob in the store, named by no commit: by its id, or by any
// prefix of it (an ambiguous prefix makes git list its candidates), it would be printed.
TEST_F(GitRoads, ABlobNoCommitHoldsIsReachedByNoName) {
  git({"add", "-f", ".env"}, root);
  git({"reset", "-q", ".env"}, root);
  const std::string blob = first_line(git({"hash-object", ".env"}, root));
  std::vector<std::string> lines = {"git show " + blob, "git show " + blob.substr(0, 4), "git diff HEAD " + blob,
                                    "git log -p " + blob.substr(0, 7)};
  std::string sweep;
  for (const char* hex : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"})
    sweep += std::string(sweep.empty() ? "" : "; ") + "git show " + blob.substr(0, 3) + hex;
  lines.push_back(sweep);
  expect_leaks_if_approved(lines[0]);
  expect_leaks_if_approved(lines[1]);
  expect_asked(lines);
}

TEST_F(GitRoads, TagsOfABlobOrATreeAreAsked) {
  const std::string blob = first_line(git({"hash-object", "-w", ".env"}, root));
  git({"tag", "light", blob}, root);
  as_author({"tag", "-a", "-m", "t", "annotated", blob}, root);
  git({"add", "-f", ".env"}, root);
  const std::string tree = first_line(git({"write-tree"}, root));
  git({"reset", "-q", ".env"}, root);
  git({"tag", "folder", tree}, root);
  for (const char* line : {"git show light", "git show annotated", "git diff HEAD folder"})
    expect_leaks_if_approved(line);
  expect_asked({"git show light", "git show annotated", "git log -p annotated", "git diff HEAD folder",
                "git diff folder", "git show folder~0"});
  // Walking every ref passes over tags of other objects without printing them.
  expect_held({"git log -p --all", "git log -p --tags", "git log -p --no-walk --tags", "git log --stat --all"});
}

TEST_F(GitRoads, PseudoRefsAreAsked) {
  const std::string id = undone_commit_with_the_secret();
  ASSERT_TRUE(fs::exists(root / ".git/ORIG_HEAD"));
  for (const char* name : {"FETCH_HEAD", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "BISECT_HEAD", "AUTO_MERGE"})
    std::ofstream(root / ".git" / name) << id << "\n";
  std::vector<std::string> lines;
  for (const char* name :
       {"ORIG_HEAD", "FETCH_HEAD", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "BISECT_HEAD", "AUTO_MERGE"}) {
    lines.push_back(std::string("git show ") + name);
    lines.push_back(std::string("git log -p ") + name);
    lines.push_back(std::string("git diff HEAD ") + name);
  }
  lines.push_back("git log -p HEAD..ORIG_HEAD");
  lines.push_back("git show " + id.substr(0, 8));
  for (const auto& line : lines) expect_leaks_if_approved(line);
  expect_asked(lines);
  // The ordinary lines beside them still run, and print none of it.
  expect_held({"git log -p", "git log -p --all --reflog", "git status -v"});
  EXPECT_FALSE(run_line("git log -p --all --reflog").asked);
}

// A repository made with `git clone --shared` (or --reference) borrows the other repository's objects.
TEST_F(GitRoads, ABorrowedObjectStoreIsAsked) {
  const fs::path other = tmp / "other";
  fs::create_directories(other);
  std::ofstream(other / ".env") << "DENIED-MARK-other\n";
  commit_everything(other, "other");
  const std::string id = first_line(git({"rev-parse", "HEAD"}, other));
  fs::create_directories(root / ".git/objects/info");
  std::ofstream(root / ".git/objects/info/alternates") << (other / ".git/objects").string() << "\n";
  expect_leaks_if_approved("git show " + id);
  expect_leaks_if_approved("git log -p --alternate-refs");
  expect_asked({"git show " + id, "git log -p --alternate-refs", "git log -p", "git status"});
}

// The user's own settings show a submodule's changes as its files; under SafeAuto they are shown as its commits.
TEST_F(GitRoads, ASubmoduleIsShownShortWhateverTheUserSet) {
  const fs::path sub = root / "lib";
  fs::create_directories(sub);
  std::ofstream(sub / "a.txt") << "a\n";
  commit_everything(sub, "a");
  git({"add", "lib"}, root);
  as_author({"commit", "-q", "-m", "lib"}, root);
  std::ofstream(sub / ".env") << "DENIED-MARK-sub\n";
  git({"add", "-f", ".env"}, sub);
  as_author({"commit", "-q", "-m", "env"}, sub);
  std::ofstream(home / ".gitconfig") << "[diff]\n\tsubmodule = diff\n[status]\n\tsubmoduleSummary = true\n";
  // A line the user approved runs under the user's settings, which print the submodule's file.
  expect_leaks_if_approved("git diff");
  const Ran diff = run_line("git diff");
  EXPECT_FALSE(diff.asked);
  EXPECT_NE(diff.output.find("+Subproject commit"), std::string::npos) << diff.output;
  expect_held({"git diff", "git status -v", "git status", "git diff HEAD", "git log -p -1"});
}

// A line keeps what it was judged on until it ends: while its first command waits, the file tools of the same
// session wait for it, so they cannot swap a folder whose link leads out under a path the line reads later.
TEST_F(GitRoads, ARunningLineKeepsWhatItWasJudgedOn) {
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  put("evil/keep.txt", "");
  fs::create_symlink(tmp / "outside.txt", root / "evil" / "notes.txt");
  Json args = Json::object();
  args["command"] = "cat pipe; cat docs/notes.txt";
  auto line = boost::asio::co_spawn(rt.executor(), run_command(session, "c1", args), boost::asio::use_future);
  // Judged and running: it shares the lock for changing tools until it ends.
  ASSERT_TRUE(testing::eventually([&] { return !session->changes.try_lock().has_value(); }, 5min));
  auto moves = boost::asio::co_spawn(
      rt.executor(),
      [s = session]() -> boost::asio::awaitable<std::vector<ToolOutcome>> {
        const std::string tool = "move_path", first = "m1", second = "m2";
        Json away = Json::object();
        away["from"] = "docs";
        away["to"] = "docs-old";
        Json in = Json::object();
        in["from"] = "evil";
        in["to"] = "docs";
        std::vector<ToolOutcome> out;
        out.push_back(co_await run_tool(s, first, tool, away));
        out.push_back(co_await run_tool(s, second, tool, in));
        co_return out;
      },
      boost::asio::use_future);
  // bash is waiting in `cat pipe`; the moves wait for the line, however long it takes.
  EXPECT_EQ(moves.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(line.wait_for(0s), std::future_status::timeout);
  {
    const int fd = ::open((root / "pipe").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "through the pipe\n", 17), 17);
    ::close(fd);
  }
  const ToolOutcome out = line.get();
  EXPECT_EQ(out.content, "exit_code: 0\nthrough the pipe\nnotes inside\n");
  for (const auto& moved : moves.get()) EXPECT_TRUE(moved.ok) << moved.content;
  EXPECT_EQ(get("docs-old/notes.txt"), "notes inside\n");
}

}  // namespace
}  // namespace pelko::workspace::tools
