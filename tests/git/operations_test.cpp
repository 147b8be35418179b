/*
 * Drives the git operations (init, stage, unstage, discard, diff, commit, pull, push and checkout)
 * against real git in throw-away repositories made by GitEnv. Results are checked through
 * porcelain status, the files on disk and git's own queries. Cases cover path rules, names that
 * look like options or glob patterns, repositories with and without a first commit, refused
 * commits whose own staging must be undone, and failures that carry a code before a bar. Each call
 * runs to completion through env.run, so every check sees git's state after the operation.
 */
#include "git/operations.hpp"

#include <gtest/gtest.h>

#include "git/git_env.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "support/unicode.hpp"

namespace pelko::git {
namespace {

using testing::GitEnv;
using testing::read_file;

// Lists the state as porcelain v1 with every untracked file named, and returns "(failed)" when
// run_git reports an error, so comparisons fail visibly. The 10 is the time limit in seconds, as
// the runner tests show for this argument.
std::string porcelain(GitEnv& env) {
  auto run = env.run(run_git(env.repo(), argv("status", "--porcelain=v1", "--untracked-files=all"), 10));
  return run ? run->stdout_bytes : "(failed)";
}

TEST(GitOps, InitAndStage) {
  GitEnv env;
  ASSERT_TRUE(env.run(init(env.root())));
  EXPECT_TRUE(std::filesystem::is_directory(env.repo() / ".git"));
  // The base commit holds keep.txt and gone.txt. Afterwards keep.txt is edited, gone.txt is
  // deleted, and two files are untracked, one of them named with brackets that a pathspec would
  // read as a pattern.
  env.sh(
      "echo 1 > keep.txt && echo 2 > gone.txt && git add . && git commit -qm base"
      " && echo 3 > keep.txt && rm gone.txt && echo 4 > new.txt && echo 5 > '[n]ew.txt'");

  // A bad path rejects before anything is staged.
  auto bad = env.run(stage(env.root(), {"new.txt", "../x"}));
  // The whole list is checked before git runs: the valid new.txt stays untracked, as the status
  // below shows.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Đường dẫn không được phép ra ngoài thư mục dự án.");
  EXPECT_EQ(porcelain(env), " D gone.txt\n M keep.txt\n?? [n]ew.txt\n?? new.txt\n");

  // A name that looks like a pattern stages only itself.
  ASSERT_TRUE(env.run(stage(env.root(), {"[n]ew.txt"})));
  // Only the bracketed file became A and new.txt is still untracked, so the name was matched
  // literally.
  EXPECT_EQ(porcelain(env), "A  [n]ew.txt\n D gone.txt\n M keep.txt\n?? new.txt\n");

  // An empty list stages everything, deletions included.
  ASSERT_TRUE(env.run(stage(env.root(), {})));
  EXPECT_EQ(porcelain(env), "A  [n]ew.txt\nD  gone.txt\nM  keep.txt\nA  new.txt\n");
}

TEST(GitOps, Unstage) {
  struct Case {
    const char* name;
    bool with_commit;
    std::vector<std::string> paths;
    std::string expected;
  };
  // Each case starts with a.txt modified and b.txt and c.txt new, all staged. Without a first
  // commit there is no HEAD, yet unstaging still works and leaves the new files untracked.
  const std::vector<Case> cases = {
      {"head, everything", true, {}, " M a.txt\n?? b.txt\n?? c.txt\n"},
      {"head, one path", true, {"b.txt"}, "M  a.txt\nA  c.txt\n?? b.txt\n"},
      {"no head, everything", false, {}, "?? b.txt\n?? c.txt\n"},
      {"no head, one path", false, {"c.txt"}, "A  b.txt\n?? c.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitEnv env;
    if (c.with_commit) {
      env.init_with_commit();
      env.sh("echo 2 > a.txt && echo b > b.txt && echo c > c.txt && git add .");
    } else {
      env.sh("git init -q -b main && echo b > b.txt && echo c > c.txt && git add .");
    }
    auto done = env.run(unstage(env.root(), c.paths));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(porcelain(env), c.expected);
    // Unstaging only touches the index, so the file stays on disk.
    EXPECT_TRUE(std::filesystem::exists(env.repo() / "b.txt"));
  }
}

TEST(GitOps, Discard) {
  GitEnv env;
  env.init_with_commit();
  // foo is committed and then edited, with [f]oo untracked beside it. a.txt has a staged version
  // and a later unstaged edit, junk is an untracked tree, and link is a symbolic link to the
  // folder keep.
  env.sh(
      "echo f > foo && git add foo && git commit -qm foo && echo edited > foo && echo mine > '[f]oo'"
      " && echo staged > a.txt && git add a.txt && echo later > a.txt"
      " && mkdir -p junk/deep && echo j > junk/deep/x && mkdir keep && echo k > keep/data && ln -s keep link");

  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string error;
  };
  // The cases run in order on one repository. A path that is already gone still succeeds, while
  // the project folder and its .git store are both refused with the same text.
  const std::vector<Case> cases = {
      {"untracked name like a pattern", "[f]oo", true, ""},
      {"staged then edited", "a.txt", true, ""},
      {"untracked folder", "junk", true, ""},
      {"link to a folder", "link", true, ""},
      {"already gone", "vanished.txt", true, ""},
      {"the project itself", ".", false, "Không thể xóa mục này."},
      {"the repository store", "./.git", false, "Không thể xóa mục này."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = env.run(discard(env.root(), c.path));
    ASSERT_EQ(got.ok(), c.ok) << (got ? "" : got.error().text());
    if (!c.ok) {
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // Discarding [f]oo removed only that file, so the name was not read as a pattern matching foo.
  EXPECT_FALSE(std::filesystem::exists(env.repo() / "[f]oo"));
  EXPECT_EQ(read_file(env.repo() / "foo"), "edited\n");    // another file's edits survive
  EXPECT_EQ(read_file(env.repo() / "a.txt"), "staged\n");  // the index version, not the commit
  EXPECT_FALSE(std::filesystem::exists(env.repo() / "junk"));
  // symlink_status looks at the link itself, so this shows the link was removed rather than
  // followed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(env.repo() / "link")));
  EXPECT_EQ(read_file(env.repo() / "keep/data"), "k\n");  // what the link pointed to stays
  EXPECT_TRUE(std::filesystem::is_directory(env.repo() / ".git"));
}

TEST(GitOps, Diff) {
  GitEnv env;
  env.init_with_commit();
  env.sh(
      "mkdir sub && echo s > sub/s.txt && git add sub && git commit -qm sub && echo s2 > sub/s.txt"
      " && echo new > new.txt && echo added > added.txt && git add added.txt && rm a.txt");
  struct Case {
    const char* name;
    std::string root;
    std::string path;
    bool staged;
    Json before;
    Json after;
  };
  // before and after hold the file's content on each side, or null where that side has no file. In
  // the subfolder case the path is relative to the project folder sub, not to the repository root.
  const std::vector<Case> cases = {
      {"untracked", env.root(), "new.txt", false, nullptr, "new\n"},
      {"deleted on disk", env.root(), "a.txt", false, "one\n", nullptr},
      {"staged new file", env.root(), "added.txt", true, nullptr, "added\n"},
      {"from a subfolder project", (env.repo() / "sub").string(), "s.txt", false, "s\n", "s2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = env.run(diff(c.root, c.path, c.staged));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, (Json{{"path", c.path}, {"before", c.before}, {"after", c.after}}));
  }
  // An untracked folder, as status names it ("fresh/"): no sides, and why.
  env.sh("mkdir -p fresh/deep && for i in $(seq 1 30); do echo $i > fresh/f$i.txt; done && echo d > fresh/deep/d.txt");
  auto status = env.run(git_stdout(env.repo(), argv("status", "--porcelain=v1")));
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("?? fresh/\n"), std::string::npos) << *status;
  // Both spellings, with and without the trailing slash, get no content on either side and the
  // fixed untracked_folder_text as reason.
  for (const std::string path : {"fresh/", "fresh"}) {
    SCOPED_TRACE(path);
    auto got = env.run(diff(env.root(), path, false));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ((*got)["before"], nullptr);
    EXPECT_EQ((*got)["after"], nullptr);
    EXPECT_EQ((*got)["reason"], untracked_folder_text);
  }
}

TEST(GitOps, Commit) {
  GitEnv env;
  env.init_with_commit();
  // A message of whitespace only is refused before git runs. With nothing changed, the error is
  // GIT_NOTHING_TO_COMMIT followed by a bar and empty text.
  auto blank = env.run(commit(env.root(), " \n\t", true));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "Hãy nhập nội dung commit trước.");
  auto nothing = env.run(commit(env.root(), "msg", true));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(), "GIT_NOTHING_TO_COMMIT|");

  env.sh("echo 2 > a.txt && echo b > b.txt");
  // Nothing is staged here, so commit stages everything itself, untracked b.txt included, and
  // status comes back empty. The output repeats the message.
  auto all = env.run(commit(env.root(), "  both\nbody ", true));
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ((*all)["ok"], true);
  EXPECT_NE((*all)["output"].get<std::string>().find("both"), std::string::npos);
  EXPECT_EQ(porcelain(env), "");

  // With something staged, only that is committed.
  env.sh("echo 3 > a.txt && echo c > b.txt && git add b.txt");
  ASSERT_TRUE(env.run(commit(env.root(), "only b", true)));
  EXPECT_EQ(porcelain(env), " M a.txt\n");

  // A message longer than a command line may hold goes whole.
  const std::string long_message = "long\n\n" + std::string(300 * 1024, 'm');
  // Read back from the log and trimmed, the body must equal the message exactly.
  ASSERT_TRUE(env.run(commit(env.root(), long_message, true)));
  auto body = env.run(git_stdout(env.repo(), argv("log", "-1", "--format=%B")));
  ASSERT_TRUE(body);
  EXPECT_EQ(unicode::trim(*body), long_message);

  // A commit refused (here by the repository's own hook) leaves nothing staged that it staged itself.
  env.sh(
      "printf '#!/bin/sh\\necho refused >&2\\nexit 1\\n' > .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit"
      " && echo 4 > a.txt && echo new > n.txt");
  // The hook's standard error becomes the error text. a.txt and n.txt, which commit staged itself,
  // are back to unstaged and untracked.
  auto refused = env.run(commit(env.root(), "refused", true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "refused");
  EXPECT_EQ(porcelain(env), " M a.txt\n?? n.txt\n");
}

TEST(GitOps, PullAndPush) {
  GitEnv env;
  env.init_with_commit();
  // With no remote configured, push fails with its fixed text.
  auto no_remote = env.run(push(env.root()));
  ASSERT_FALSE(no_remote);
  EXPECT_EQ(no_remote.error().text(), "Repo chưa gắn remote (VD: git remote add origin <url>).");

  // A remote whose name looks like an option is still only a name.
  env.sh("git init -q --bare -b main ../remote.git && git remote add -- -x ../remote.git");
  // The remote is named -x. After the first push the upstream reads -x/main, so push set the
  // upstream and passed the name where git could not take it for an option.
  auto first = env.run(push(env.root()));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ((*first)["ok"], true);
  auto upstream = env.run(git_stdout(env.repo(), argv("rev-parse", "--abbrev-ref", "@{u}")));
  ASSERT_TRUE(upstream);
  EXPECT_EQ(*upstream, "-x/main\n");

  env.sh(
      "git clone -q ../remote.git ../other && cd ../other && echo z > z.txt && git add z.txt"
      " && git commit -qm other && git push -q origin main");
  // Another clone pushed z.txt, so the pull must bring it into repo.
  auto pulled = env.run(pull(env.root()));
  ASSERT_TRUE(pulled) << pulled.error().text();
  EXPECT_TRUE(std::filesystem::exists(env.repo() / "z.txt"));

  env.sh("echo 2 > a.txt && git commit -qam two");
  auto second = env.run(push(env.root()));
  ASSERT_TRUE(second) << second.error().text();
  // git reports a push on standard error only.
  EXPECT_NE((*second)["output"].get<std::string>().find("main -> main"), std::string::npos);

  env.sh("git remote set-url -- -x ../missing.git");
  // With the remote pointed at a missing path, pull fails with git's text, which names that path.
  auto failed = env.run(pull(env.root()));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("missing.git"), std::string::npos);
}

// The failures the page words itself, made by real git: each answers "<CODE>|<git's text>" and the text is git's
// own (English whatever the user's locale).
TEST(GitOps, KnownFailuresCarryTheirCode) {
  GitEnv env;
  env.init_with_commit();
  ::setenv("LC_ALL", "vi_VN.UTF-8", 1);  // git's wording must not follow the user's language
  // repo pushes main and sets its upstream, a second clone pushes a different edit of a.txt, and
  // repo commits its own, so the branches have diverged.
  env.sh("git init -q --bare -b main ../remote.git && git remote add origin ../remote.git && git push -qu origin main");
  env.sh(
      "git clone -q ../remote.git ../other && cd ../other && echo theirs > a.txt && git commit -qam theirs"
      " && git push -q origin main");
  env.sh("echo mine > a.txt && git commit -qam mine");

  struct Case {
    const char* name;
    const char* setup;
    bool pull;  // else push
    std::string_view code;
    const char* git_says;
  } cases[] = {
      {"push behind the remote", "true", false, push_rejected_code, "[rejected]"},
      {"pull of divergent branches, no pull mode set", "true", true, pull_diverged_code, "divergent branches"},
      {"pull that conflicts", "git config pull.rebase false", true, pull_conflict_code, "CONFLICT (content)"},
      {"pull with no upstream", "git merge --abort; git checkout -qb topic", true, no_upstream_code,
       "no tracking information"},
  };
  // The cases share one repository and each setup builds on the last: the conflicting pull leaves
  // a merge in progress, which the fourth case aborts before moving to a branch with no upstream.
  for (const auto& c : cases) {
    env.sh(c.setup);
    auto failed = env.run(c.pull ? pull(env.root()) : push(env.root()));
    ASSERT_FALSE(failed) << c.name;
    const std::string text = failed.error().text();
    // The code is everything before the first bar.
    EXPECT_EQ(text.substr(0, text.find('|')), c.code) << c.name << ": " << text;
    EXPECT_NE(text.find(c.git_says), std::string::npos) << c.name << ": " << text;
  }
  ::setenv("LC_ALL", "C.UTF-8", 1);
}

// Without an identity git refuses the commit; the one the user then gives goes into this repository only, and
// the commit is made with it.
TEST(GitOps, CommitWithoutIdentityThenWithOne) {
  GitEnv env;
  env.init_with_commit();
  // Removing the identities GitEnv set leaves git with none. They are restored at the end for
  // later tests in the same process.
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
    ::unsetenv(name);
  // No guessing from the host name: the machine's own name could make one up.
  env.sh("git config --global user.useConfigOnly true && echo 2 > a.txt");

  auto refused = env.run(commit(env.root(), "two", true));
  ASSERT_FALSE(refused);
  const std::string text = refused.error().text();
  EXPECT_EQ(text.rfind("GIT_NO_IDENTITY|", 0), 0u) << text;
  EXPECT_NE(text.find("Please tell me who you are"), std::string::npos) << text;
  // The refused commit leaves a.txt modified and unstaged again.
  EXPECT_EQ(porcelain(env), " M a.txt\n") << "what the commit staged is taken back";

  struct Bad {
    const char* name;
    const char* email;
  } bad[] = {{"", "a@b.c"},     {"An", "no-at-sign"}, {"An", "a b@c.d"},
             {"A<n>", "a@b.c"}, {"An\nX", "a@b.c"},   {"-c", "a@b.c"}};
  // Each pair is rejected: an empty name, an email without @, a space in the email, angle brackets
  // or a line feed in the name, and a name starting with a dash.
  for (const auto& b : bad) EXPECT_FALSE(valid_identity(b.name, b.email)) << b.name << " / " << b.email;

  // The identity goes straight into commit, and the padded name comes back trimmed in the log.
  auto made = env.run(commit(env.root(), "two", true, valid_identity(" Lan Nguyễn ", "lan@example.vn")));
  ASSERT_TRUE(made) << made.error().text();
  auto author = env.run(git_stdout(env.repo(), argv("log", "-1", "--format=%an <%ae>")));
  ASSERT_TRUE(author);
  EXPECT_EQ(*author, "Lan Nguyễn <lan@example.vn>\n");
  auto local = env.run(git_stdout(env.repo(), argv("config", "--local", "user.email")));
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, "lan@example.vn\n");
  // run_git reports git's exit status as ok rather than as an error, so false here means no global
  // user.email was written.
  auto global = env.run(run_git(env.repo(), argv("config", "--global", "user.email"), 10));
  ASSERT_TRUE(global);
  EXPECT_FALSE(global->ok) << "the user's own configuration is left alone";
  ::setenv("GIT_AUTHOR_NAME", "Tester", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "t@example.invalid", 1);
  ::setenv("GIT_COMMITTER_NAME", "Tester", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "t@example.invalid", 1);
}

TEST(GitOps, Checkout) {
  GitEnv env;
  env.init_with_commit();
  env.sh("echo f > feature && git add feature && git commit -qm f && echo edited > feature");
  struct Case {
    const char* name;
    std::string branch;
    bool create;
    bool ok;
    std::string error;
  };
  // The cases run in order. The three invalid names fail with the same text, a file named feature
  // is no branch so checkout fails, and the padded name creates topic trimmed.
  const std::vector<Case> cases = {
      {"option-like name", "-x", false, false, "Tên nhánh không hợp lệ."},
      {"name with a space", "a b", true, false, "Tên nhánh không hợp lệ."},
      {"blank", "  ", false, false, "Tên nhánh không hợp lệ."},
      {"a branch named like a file that is no branch", "feature", false, false, ""},
      {"padded new branch", "  topic ", true, true, ""},
      {"back to main", "main", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = env.run(checkout(env.root(), c.branch, c.create));
    ASSERT_EQ(got.ok(), c.ok) << (got ? "" : got.error().text());
    if (!c.ok && !c.error.empty()) {
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // The uncommitted edit to feature survives every checkout, and only main and topic exist as
  // branches.
  EXPECT_EQ(read_file(env.repo() / "feature"), "edited\n");
  auto branches = env.run(git_stdout(env.repo(), argv("branch", "--format=%(refname:short)")));
  ASSERT_TRUE(branches);
  EXPECT_EQ(*branches, "main\ntopic\n");
}

}  // namespace
}  // namespace pelko::git
