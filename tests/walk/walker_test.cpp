/*
 * Exercises the directory walk and the ignore rules it obeys: IgnoreRules parsing against git's
 * syntax, which entries the walk reports, where ignore files are found in and out of a repository,
 * how the global excludes file is resolved, and depth, filter, order and early stop. Each test
 * builds a tree in a TempDir, usually behind an IsolatedHome so the user's git settings cannot
 * change the results, and collects the walk through walk_rel as paths relative to the start. The
 * last test builds random trees and compares the walk with git check-ignore.
 */
#include "walk/walker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "walk/ignore_rules.hpp"

namespace fs = std::filesystem;

namespace pelko::walk {
namespace {

using testing::TempDir;

// Points HOME and XDG_CONFIG_HOME at a folder of the test so the user's own git settings play no part.
class IsolatedHome {
 public:
  // Each variable is saved before anything changes, so the destructor can put back exactly what
  // was there. GIT_CONFIG_GLOBAL is removed so that git reads its global files under the new HOME
  // and XDG folder.
  explicit IsolatedHome(const fs::path& home) {
    save("HOME");
    save("XDG_CONFIG_HOME");
    save("GIT_CONFIG_GLOBAL");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
  }
  ~IsolatedHome() {
    // Variables go back in saving order, and one that was unset before is unset again rather than
    // left empty.
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  void save(const char* k) {
    const char* v = std::getenv(k);
    saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `cmd` through the shell and returns everything it wrote to stdout, or an empty string if
// the pipe cannot be opened; the exit status is dropped.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> walk_rel(const fs::path& start, WalkOptions options = {}) {
  std::vector<std::string> out;
  const std::string base = start.string();
  // The code takes each entry path to begin with `base` plus one separator, which substr cuts off:
  // with base "/t/p", "/t/p/sub/f.txt" becomes "sub/f.txt". Folders gain a trailing '/', and
  // returning true keeps the walk going.
  walk(base, options, [&](const Entry& e) {
    out.push_back(e.path.substr(base.size() + 1) + (e.type == EntryType::Dir ? "/" : ""));
    return true;
  });
  return out;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

struct RuleCase {
  const char* name;
  const char* rules;
  const char* path;
  bool is_dir;
  IgnoreMatch expected;
};

TEST(IgnoreRules, FollowGitSyntaxByTheTable) {
  using M = IgnoreMatch;
  // Later lines override earlier ones, so a negation can be undone by a later pattern. A pattern
  // with no inner slash matches at any depth, a leading or inner slash anchors it, and `*` and `?`
  // never cross '/'.
  const RuleCase cases[] = {
      {"basename any depth", "*.log", "a/b/x.log", false, M::Ignore},
      {"basename miss", "*.log", "a/b/x.txt", false, M::None},
      {"star stays in component", "a*c", "ab/c", false, M::None},
      {"anchored leading slash", "/top.txt", "top.txt", false, M::Ignore},
      {"anchored leading slash not deeper", "/top.txt", "a/top.txt", false, M::None},
      {"inner slash anchors", "a/b", "x/a/b", false, M::None},
      {"inner slash match", "a/b", "a/b", false, M::Ignore},
      {"dir only on dir", "build/", "x/build", true, M::Ignore},
      {"dir only on file", "build/", "x/build", false, M::None},
      {"negation last wins", "*.log\n!keep.log", "keep.log", false, M::Keep},
      {"negation then re-ignore", "*.log\n!keep.log\nkeep*", "keep.log", false, M::Ignore},
      {"leading doublestar", "**/tmp", "a/b/tmp", true, M::Ignore},
      {"trailing doublestar", "docs/**", "docs/a/b", false, M::Ignore},
      {"trailing doublestar not folder", "docs/**", "docs", true, M::None},
      {"middle doublestar none", "x/**/y", "x/y", false, M::Ignore},
      {"middle doublestar many", "x/**/y", "x/a/b/y", false, M::Ignore},
      {"question", "?b", "ab", false, M::Ignore},
      {"question no slash", "a?b", "a/b", false, M::None},
      {"class", "[ab]*.c", "bz.c", false, M::Ignore},
      {"class negated", "e[!x]f", "exf", false, M::None},
      {"class negated hit", "e[!x]f", "eyf", false, M::Ignore},
      {"posix class", "[[:digit:]]x", "7x", false, M::Ignore},
      {"escaped hash", "\\#hash", "#hash", false, M::Ignore},
      {"comment", "#hash", "#hash", false, M::None},
      {"escaped bang", "\\!bang", "!bang", false, M::Ignore},
      {"trailing spaces trimmed", "name   ", "name", false, M::Ignore},
      {"escaped trailing space kept", "name\\ ", "name ", false, M::Ignore},
      {"escaped backslash, its space trimmed", "back\\\\ ", "back\\", false, M::Ignore},
      {"escaped backslash, no space kept", "back\\\\ ", "back\\ ", false, M::None},
      {"crlf line", "crlf\r\n", "crlf", false, M::Ignore},
      {"unclosed bracket never matches", "[ab", "[ab", false, M::None},
      {"backslash escape", "a\\*b", "a*b", false, M::Ignore},
      {"backslash escape no wildcard", "a\\*b", "axb", false, M::None},
      {"prefix fast path", "foo*", "x/foobar", false, M::Ignore},
      {"blank lines", "\n\n", "x", false, M::None},
  };
  for (const auto& c : cases) {
    auto rules = IgnoreRules::parse(c.rules);
    EXPECT_EQ(rules.match(c.path, c.is_dir), c.expected) << c.name;
  }
}

TEST(Walker, LeavesOutGitAndFollowsNoLinks) {
  TempDir t;
  IsolatedHome home(t / "home");
  auto root = t / "p";
  t.write("p/.git/HEAD", "ref: refs/heads/main\n");
  t.write("p/sub/.git", "gitdir: ../.git\n");
  t.write("p/sub/f.txt", "x");
  t.write("p/.hidden", "x");
  t.write("outside/secret.txt", "x");
  fs::create_directory_symlink(t / "outside", root / "linkdir");
  auto got = as_set(walk_rel(root));
  // The root .git folder and the .git file in sub are both left out, while the dot file is kept.
  // The link to a folder has no trailing '/' and is not entered, so nothing under outside/
  // appears.
  EXPECT_EQ(got, (std::set<std::string>{".hidden", "sub/", "sub/f.txt", "linkdir"}));
}

// Ignore files are read only when they are regular files: a FIFO named ".gitignore" or ".ignore" (which a plain
// read would wait on for ever) is walked past as an entry with no rules, and a real one beside it still counts.
TEST(Walker, AnIgnoreFileThatIsNoRegularFileIsNoRules) {
  TempDir t;
  IsolatedHome home(t / "home");
  auto root = t / "p";
  ASSERT_EQ(std::system(("git init -q " + root.string()).c_str()), 0);
  t.write("p/kept.txt", "x");
  t.write("p/sub/.ignore", "*.log\n");
  t.write("p/sub/a.log", "x");
  // Named pipes with mode 0600 stand where the ignore files would be; opening one to read blocks
  // while it has no writer.
  ASSERT_EQ(::mkfifo((root / ".gitignore").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / ".ignore").c_str(), 0600), 0);
  auto got = as_set(walk_rel(root));
  // Both FIFOs are listed as plain entries, and sub/a.log is absent because sub/.ignore still
  // applies.
  EXPECT_EQ(got, (std::set<std::string>{".gitignore", ".ignore", "kept.txt", "sub/", "sub/.ignore"}));
}

TEST(Walker, HonoursIgnoreFilesInAndOutOfRepositories) {
  TempDir t;
  IsolatedHome home(t / "home");
  // Outside a repository: .gitignore means nothing, .ignore applies, also from an ancestor of the start.
  t.write("plain/.gitignore", "*.log\n");
  t.write("plain/.ignore", "*.tmp\n");
  t.write("plain/a.log", "");
  t.write("plain/a.tmp", "");
  t.write("plain/sub/b.tmp", "");
  // Outside a repository the *.log rule in .gitignore is not applied, so a.log is kept. The
  // .ignore file drops a.tmp and sub/b.tmp, but the folder sub/ is still listed.
  EXPECT_EQ(as_set(walk_rel(t / "plain")), (std::set<std::string>{".gitignore", ".ignore", "a.log", "sub/"}));
  // A walk started at sub still applies the parent's .ignore, so b.tmp goes and nothing is left.
  EXPECT_EQ(as_set(walk_rel(t / "plain/sub")), (std::set<std::string>{}));

  // Inside one: .gitignore of the start's ancestors up to the top, info/exclude, the global file; .ignore wins.
  ASSERT_EQ(std::system(("git init -q " + (t / "repo").string()).c_str()), 0);
  t.write("repo/.git/info/exclude", "*.ex\n");
  // XDG_CONFIG_HOME is home/.config, so this is the global ignore file git uses when no
  // excludesFile is set.
  t.write("home/.config/git/ignore", "*.glob\n");
  t.write("repo/.gitignore", "*.log\nbuild/\n");
  t.write("repo/src/.ignore", "!keep.log\n");
  t.write("repo/src/a.log", "");
  t.write("repo/src/keep.log", "");
  t.write("repo/src/a.ex", "");
  t.write("repo/src/a.glob", "");
  t.write("repo/src/build/x.c", "");
  t.write("repo/src/main.c", "");
  // a.log falls to repo/.gitignore but src/.ignore brings keep.log back. a.ex falls to
  // info/exclude, a.glob to the global file, and build/ with everything below it to the folder
  // rule.
  EXPECT_EQ(as_set(walk_rel(t / "repo/src")), (std::set<std::string>{".ignore", "keep.log", "main.c"}));

  WalkOptions all;
  all.honour_ignore_files = false;
  // With ignore files off, all eight entries come back: .ignore, a.log, keep.log, a.ex, a.glob,
  // build/, build/x.c and main.c.
  EXPECT_EQ(walk_rel(t / "repo/src", all).size(), 8u);
}

TEST(Walker, GlobalExcludesFileFromGitConfig) {
  TempDir t;
  IsolatedHome home(t / "home");
  // The tilde in excludesFile expands against HOME, which IsolatedHome points at t/home.
  t.write("home/.gitconfig", "[core]\n\texcludesFile = ~/my-ignore\n");
  t.write("home/my-ignore", "*.bak\n");
  EXPECT_EQ(global_excludes_file(), (t / "home/my-ignore").string());
  ASSERT_EQ(std::system(("git init -q " + (t / "r").string()).c_str()), 0);
  t.write("r/a.bak", "");
  t.write("r/a.c", "");
  // Only a.c is left once the configured file's *.bak rule applies.
  EXPECT_EQ(as_set(walk_rel(t / "r")), (std::set<std::string>{"a.c"}));
}

// The walk asks git only when the global configuration could name an excludes file; the answer must be git's.
TEST(Walker, GlobalExcludesFileAgreesWithGit) {
  TempDir t;
  IsolatedHome home(t / "home");
  // This is git's own answer, read with --type=path so a tilde comes back expanded. When git finds
  // no key, the expected value is the default file under XDG_CONFIG_HOME.
  auto git_answer = [&] {
    std::string out;
    if (FILE* p = ::popen("git config --global --type=path --get core.excludesFile 2>/dev/null", "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.empty() ? (t / "home/.config/git/ignore").string() : out;
  };
  struct Case {
    const char* name;
    const char* gitconfig;  // nullptr: no such file
    const char* xdg_config;
  };
  const Case cases[] = {
      {"no configuration", nullptr, nullptr},
      {"no excludes file named", "[user]\n\tname = x\n", nullptr},
      {"key names ignore case", "[Core]\n\tEXCLUDESFILE = ~/a-ignore\n", nullptr},
      {"in an included file", "[include]\n\tpath = ~/more.conf\n", nullptr},
      {"in the XDG file only", nullptr, "[core]\n\texcludesFile = ~/b-ignore\n"},
      {"in the XDG file beside another", "[user]\n\tname = x\n", "[core]\n\texcludesFile = ~/b-ignore\n"},
  };
  t.write("home/more.conf", "[core]\n\texcludesFile = ~/c-ignore\n");
  for (const auto& c : cases) {
    // Both configuration files are removed before each case so nothing from an earlier row carries
    // over; fs::remove just returns false when a file is missing.
    fs::remove(t / "home/.gitconfig");
    fs::remove(t / "home/.config/git/config");
    if (c.gitconfig) t.write("home/.gitconfig", c.gitconfig);
    if (c.xdg_config) t.write("home/.config/git/config", c.xdg_config);
    EXPECT_EQ(global_excludes_file(), git_answer()) << c.name;
  }
}

TEST(Walker, DepthFilterOrderAndStop) {
  TempDir t;
  t.write("r/a/b/c/d.txt", "");
  t.write("r/node_modules/x.js", "");
  WalkOptions opts;
  opts.honour_ignore_files = false;
  // max_depth 2 lists entries one and two levels down, so a/b/ appears but a/b/c/ does not.
  opts.max_depth = 2;
  EXPECT_EQ(as_set(walk_rel(t / "r", opts)),
            (std::set<std::string>{"a/", "a/b/", "node_modules/", "node_modules/x.js"}));
  // A max_depth of 0 lifts the limit, as d.txt four levels down shows. The filter drops
  // node_modules together with everything below it.
  opts.max_depth = 0;
  opts.filter = [](const Entry& e) { return e.name != "node_modules"; };
  auto order = walk_rel(t / "r", opts);
  EXPECT_EQ(order, (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/c/d.txt"}));
  int seen = 0;
  // The callback returns false on the second entry and is then called no more, so `seen` stays 2.
  walk((t / "r").string(), opts, [&](const Entry&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

// Random trees and ignore files, checked against git itself.
TEST(Walker, AgreesWithGitCheckIgnore) {
  const std::vector<std::string> names = {"a",   "b",   "c",        "tmp",      "build",   "docs", "sub",  "deep",
                                          "x",   "y",   "file.txt", "keep.log", "foo.log", "ab.c", "bb.c", "root.txt",
                                          "eyf", "exf", "#hash",    "zz~",      "Build",   "a b"};
  const std::vector<std::string> patterns = {
      "*.log", "build/",  "/root.txt", "a*",    "!keep.log", "**/tmp",        "docs/**", "x/**/y",
      "?b",    "[ab]*.c", "*.c",       "!*.c",  "sub/",      "deep/file.txt", "\\#hash", "**/b/*.txt",
      "c/",    "!c/",     "/d",        "*~",    "e[!x]f",    "!build",        "y",       "!a",
      "b/",    "**/deep", "docs/*",    "*.txt", "!file.txt", "a?b",           "x/"};
  // A fixed seed gives the same trees and rules on every run, so a failing round can be replayed.
  std::mt19937 rng(20261214);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::size_t total_ignored = 0;
  for (int round = 0; round < 15; ++round) {
    TempDir t;
    IsolatedHome home(t / "home");
    auto root = t / "repo";
    ASSERT_EQ(std::system(("git init -q " + root.string()).c_str()), 0);
    t.write("home/.config/git/ignore", patterns[pick(patterns.size())] + "\n");
    t.write("repo/.git/info/exclude", patterns[pick(patterns.size())] + "\n");
    std::vector<fs::path> dirs = {root};
    std::vector<std::string> all;
    for (int i = 0; i < 60; ++i) {
      auto parent = dirs[pick(dirs.size())];
      auto p = parent / names[pick(names.size())];
      // A name already used under this parent is skipped, so a round may hold fewer than 60 new
      // entries.
      if (fs::exists(p)) continue;
      // About one pick in three makes a folder, which later picks may fill; the others make empty
      // files.
      if (pick(3) == 0 && std::distance(root.begin(), p.end()) < 12) {
        fs::create_directory(p);
        dirs.push_back(p);
      } else {
        t.write(fs::relative(p, t.path()).string(), "");
      }
    }
    for (const auto& d : dirs) {
      // Half the time, a folder (the root included) gets a .gitignore holding one to four random
      // patterns.
      if (pick(2) == 0) continue;
      std::string text;
      for (std::size_t k = 0, n = 1 + pick(4); k < n; ++k) text += patterns[pick(patterns.size())] + "\n";
      t.write(fs::relative(d / ".gitignore", t.path()).string(), text);
    }
    std::string list;
    // Lists every path below the root except the .git folder, whose contents are never entered;
    // these are the candidates handed to git.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      auto rel = fs::relative(it->path(), root).string();
      all.push_back(rel);
      list += rel + "\n";
    }
    t.write("paths.txt", list);
    // With --no-index, git decides by the ignore rules alone rather than by what its index tracks.
    // It prints each ignored path from the list, one per line.
    auto ignored_text =
        run("cd '" + root.string() + "' && git check-ignore --no-index --stdin < '" + (t / "paths.txt").string() + "'");
    std::set<std::string> ignored;
    std::size_t start = 0;
    while (start < ignored_text.size()) {
      auto end = ignored_text.find('\n', start);
      ignored.insert(ignored_text.substr(start, end - start));
      start = end + 1;
    }
    std::set<std::string> expected;
    for (const auto& p : all)
      if (!ignored.count(p)) expected.insert(p);
    std::set<std::string> got;
    for (auto p : walk_rel(root)) {
      if (p.ends_with("/")) p.pop_back();
      got.insert(p);
    }
    ASSERT_EQ(got, expected) << "round " << round;
    total_ignored += ignored.size();
  }
  // Guards against rounds whose random rules happen to ignore almost nothing, which would make the
  // comparison trivial.
  EXPECT_GT(total_ignored, 20u);  // the trees do exercise the rules
}

}  // namespace
}  // namespace pelko::walk
