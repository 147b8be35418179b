/*
 * Tests the checkpoint store, a separate git repository under the data folder whose work tree is
 * the project root, so snapshots are recorded as commits without touching the project's own .git.
 * Each test opens a store through the sandbox fixture and creates checkpoints. It then asks for
 * changed files or a diff since a commit id, and checks the answers, often against git run
 * directly on that repository. The cases cover first-open settings, reuse, a stale lock, odd file
 * names, a hostile environment and global config, concurrent calls, truncation, missing git,
 * timeouts and id validation.
 */
#include "workspace/checkpoint.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "workspace/checkpoint_fixture.hpp"

namespace pelko::workspace::checkpoint {
namespace {

namespace fs = std::filesystem;
using testing::changes_text;
using testing::CheckpointSandbox;
using testing::read_file;
using testing::ScopedEnv;

using CheckpointStoreTest = CheckpointSandbox;

// A fresh store lives under data/ws in a folder whose name is exactly 16 + 4 = 20 characters, and
// its work tree is the root itself.
TEST_F(CheckpointStoreTest, NewStoreHasItsSettingsAndExactExcludeFile) {
  auto store = open();
  ASSERT_TRUE(store.enabled);
  EXPECT_EQ(store.git_dir.parent_path(), data / "ws");
  EXPECT_EQ(store.git_dir.filename().string().size(), 16u + 4u);
  EXPECT_EQ(store.work_tree, root);
  // Each local config key with the exact value git prints for it, minus the newline added when
  // compared.
  struct Row {
    const char* key;
    const char* value;
  } rows[] = {{"user.name", "Pelko"},     {"user.email", "checkpoints@pelko.local"},
              {"core.autocrlf", "false"}, {"core.quotepath", "false"},
              {"gc.auto", "0"},           {"core.safecrlf", "false"}};
  for (const auto& row : rows) {
    EXPECT_EQ(shadow(store, {"config", "--local", "--get", row.key}), std::string(row.value) + "\n") << row.key;
  }
  std::string exclude = read_file(store.git_dir / "info" / "exclude");
  // The byte count is checked as well as the text: the 15 patterns, each ending in a newline, add
  // up to 112, so a stray blank line or a missing final newline fails.
  EXPECT_EQ(exclude.size(), 112u);
  EXPECT_EQ(exclude,
            "node_modules/\ntarget/\nbin/\nobj/\ndist/\nbuild/\n.next/\n.venv/\nvenv/\n__pycache__/\n*.log\n"
            ".DS_Store\n*.exe\n*.dll\n*.pdb\n");
  // Text conversion, filters, ident expansion and encoding are switched off for every path, so
  // files are stored byte for byte.
  EXPECT_EQ(read_file(store.git_dir / "info" / "attributes"), "* -text -filter -ident -working-tree-encoding\n");
  EXPECT_FALSE(fs::exists(root / ".git"));
}

TEST_F(CheckpointStoreTest, ExistingStoreIsReusedUnchanged) {
  auto first = open();
  // Changing a setting and reopening shows that open keeps an existing store's config rather than
  // rewriting it.
  shadow(first, {"config", "user.name", "Changed"});
  auto again = open();
  EXPECT_TRUE(again.enabled);
  EXPECT_EQ(again.git_dir, first.git_dir);
  EXPECT_EQ(shadow(again, {"config", "--get", "user.name"}), "Changed\n");
}

TEST_F(CheckpointStoreTest, LockLeftByACrashIsClearedWhenTheStoreOpens) {
  auto first = open();
  put("a.txt", "a");
  // An empty index.lock stands in for a git process that died mid-write: checkpoints fail while it
  // exists, and the next open removes it.
  std::ofstream(first.git_dir / "index.lock") << "";
  EXPECT_FALSE(create_checkpoint(first, "blocked").ok());
  auto again = open();
  EXPECT_FALSE(fs::exists(again.git_dir / "index.lock"));
  EXPECT_TRUE(create_checkpoint(again, "Baseline 2").ok());
}

TEST_F(CheckpointStoreTest, RootsDifferingInCaseHaveTheirOwnStores) {
  // The store folder comes from the root path case-sensitively, and the same path always maps to
  // the same folder.
  EXPECT_NE(store_dir(data, "/work/App"), store_dir(data, "/work/app"));
  EXPECT_EQ(store_dir(data, "/work/App"), store_dir(data, "/work/App"));
}

// An empty root still gives a 40-character commit with an empty tree. Checkpointing an unchanged
// tree returns the same id and adds no log entry; the log lists subjects newest first.
TEST_F(CheckpointStoreTest, EmptyFolderGivesAnEmptyCommitAndUnchangedTreeKeepsItsId) {
  auto store = open();
  auto first = create_checkpoint(store, "Baseline 7");
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_EQ(first->size(), 40u);
  EXPECT_EQ(shadow(store, {"ls-tree", "HEAD"}), "");
  auto second = create_checkpoint(store, "Trước lượt 1");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(shadow(store, {"log", "--format=%s"}), "Baseline 7\n");

  put("a.txt", "a");
  auto third = create_checkpoint(store, "Trước lượt 2");
  ASSERT_TRUE(third.ok());
  EXPECT_NE(*third, *first);
  EXPECT_EQ(shadow(store, {"log", "--format=%s"}), "Trước lượt 2\nBaseline 7\n");
}

TEST_F(CheckpointStoreTest, ChangesShowAddedModifiedDeletedTypeChangedAndRenamesAsTwoEntries) {
  put("keep.txt", "k");
  put("mod.txt", "1");
  put("gone.txt", "g");
  put("old-name.txt", "moved content");
  put("flip", "was a file");
  put("app.log", "excluded");
  put("node_modules/x/index.js", "excluded");
  auto store = open();
  auto base = create_checkpoint(store, "Baseline 1");
  ASSERT_TRUE(base.ok()) << base.error().full();

  put("mod.txt", "2");
  fs::remove(root / "gone.txt");
  put("new.txt", "n");
  fs::rename(root / "old-name.txt", root / "new-name.txt");
  fs::remove(root / "flip");
  fs::create_symlink("keep.txt", root / "flip");
  put("more.log", "excluded too");
  put("node_modules/y.js", "excluded");

  auto changes = changed_files(store, *base);
  ASSERT_TRUE(changes.ok()) << changes.error().full();
  // Ordered by path bytes: "new-name.txt" comes before "new.txt" because '-' (0x2D) sorts below
  // '.' (0x2E).
  EXPECT_EQ(changes_text(*changes), "T flip\nD gone.txt\nM mod.txt\nA new-name.txt\nA new.txt\nD old-name.txt\n");
}

TEST_F(CheckpointStoreTest, AwkwardNamesComeBackExactly) {
  auto store = open();
  auto base = create_checkpoint(store, "Baseline 1");
  ASSERT_TRUE(base.ok());
  // Spaces, quotes, tabs, newlines and non-ASCII characters must come back raw, not in git's
  // quoted form; sorting the expected names matches the byte order the changes arrive in.
  std::vector<std::string> names = {"with space.txt", "q\"uote.txt",   "t\tab.txt",
                                    "new\nline.txt",  "tiếng việt.md", "dir with space/ü.txt"};
  for (const auto& n : names) put(n, "x");
  auto changes = changed_files(store, *base);
  ASSERT_TRUE(changes.ok()) << changes.error().full();
  std::vector<std::string> got;
  for (const auto& c : *changes) {
    EXPECT_EQ(c.status, "A");
    got.push_back(c.path);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(got, names);
}

TEST_F(CheckpointStoreTest, WorksFromASubfolderAndIgnoresInheritedGitVariables) {
  put("top.txt", "t");
  put("sub/inner.txt", "i");
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  // Running from a subfolder, with GIT_DIR, GIT_INDEX_FILE and GIT_WORK_TREE all pointing
  // elsewhere, must still snapshot the whole root and write nothing at those paths.
  ASSERT_EQ(::chdir((root / "sub").c_str()), 0);
  testing::TempDir elsewhere;
  ScopedEnv git_dir("GIT_DIR", (elsewhere.path() / "x.git").string());
  ScopedEnv index("GIT_INDEX_FILE", (elsewhere.path() / "index").string());
  ScopedEnv work("GIT_WORK_TREE", elsewhere.path().string());
  auto store = open();
  auto id = create_checkpoint(store, "Baseline 1");
  // The working directory is restored before any ASSERT that could return early, so later tests do
  // not run from inside sub.
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(id.ok()) << id.error().full();
  EXPECT_FALSE(fs::exists(elsewhere.path() / "index"));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "x.git"));
  auto files = run_git(store, {"ls-tree", "-r", "--name-only", "HEAD"});
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, "sub/inner.txt\ntop.txt\n");
}

// A .gitconfig in the sandbox home turns on hooks, fsmonitor, template hooks, commit signing
// through /bin/false, forced colour, an external diff and signature display. Every script appends
// to the marker file, so the marker staying absent means none of them ran.
TEST_F(CheckpointStoreTest, HostileGlobalConfigurationHasNoEffect) {
  auto marker = tmp / "marker";
  auto hooks = home / "hooks";
  auto templates = home / "templates";
  std::string hook = "#!/bin/sh\necho ran >> '" + marker.string() + "'\n";
  for (const auto& dir : {hooks, templates / "hooks"}) {
    for (const char* name : {"post-commit", "pre-commit", "prepare-commit-msg", "commit-msg", "post-index-change"}) {
      fs::create_directories(dir);
      std::ofstream(dir / name) << hook;
      fs::permissions(dir / name, fs::perms::owner_all);
    }
  }
  auto monitor = home / "fsmonitor.sh";
  std::ofstream(monitor) << hook;
  fs::permissions(monitor, fs::perms::owner_all);
  std::ofstream(home / ".gitconfig") << "[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = /bin/false\n"
                                     << "[core]\n\thooksPath = " << hooks.string()
                                     << "\n\tfsmonitor = " << monitor.string()
                                     << "\n[init]\n\ttemplateDir = " << templates.string()
                                     << "\n[color]\n\tui = always\n[diff]\n\texternal = " << monitor.string()
                                     << "\n[log]\n\tshowSignature = true\n";
  put("a.txt", "a");
  auto store = open();
  ASSERT_TRUE(store.enabled);
  auto id = create_checkpoint(store, "Baseline 1");
  ASSERT_TRUE(id.ok()) << id.error().full();
  put("a.txt", "b");
  auto next = create_checkpoint(store, "Trước lượt 1");
  ASSERT_TRUE(next.ok()) << next.error().full();
  EXPECT_NE(*id, *next);
  auto changes = changed_files(store, *id);
  ASSERT_TRUE(changes.ok()) << changes.error().full();
  EXPECT_EQ(changes_text(*changes), "M a.txt\n");
  auto diff = diff_since(store, *id, std::nullopt);
  ASSERT_TRUE(diff.ok()) << diff.error().full();
  // The removed line "-a" shows that git's own diff produced the text; the colour check below
  // finds no escape byte.
  EXPECT_NE(diff->find("\n-a\n"), std::string::npos) << *diff;
  EXPECT_EQ(diff->find('\x1b'), std::string::npos);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(store.git_dir / "hooks"));
}

// Three threads share one store for five rounds each, all adding files: thread 0 creates
// checkpoints, thread 1 lists changes and thread 2 diffs. None of the 15 calls may fail.
TEST_F(CheckpointStoreTest, ConcurrentCheckpointChangesAndDiffAllSucceed) {
  put("a.txt", "a");
  auto store = open();
  auto base = create_checkpoint(store, "Baseline 1");
  ASSERT_TRUE(base.ok());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        put("f" + std::to_string(t) + "-" + std::to_string(i) + ".txt", "x");
        bool ok = (t == 0)   ? create_checkpoint(store, turn_label(i)).ok()
                  : (t == 1) ? changed_files(store, *base).ok()
                             : diff_since(store, *base, std::nullopt).ok();
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(CheckpointStoreTest, DiffLeavesOutDeniedFilesAndLimitsToAPath) {
  auto store = open();
  auto base = create_checkpoint(store, "Baseline 1");
  ASSERT_TRUE(base.ok());
  put("src/main.cpp", "int main() {}\n");
  put(".env", "SECRET=1\n");
  put("docs/readme.md", "hello\n");
  // The deny predicate receives paths relative to the root. The filtered diff must omit .env's
  // content, while the unfiltered one further down still shows it.
  auto deny = [](std::string_view rel) { return rel == ".env"; };
  auto all = diff_since(store, *base, std::nullopt, deny);
  ASSERT_TRUE(all.ok()) << all.error().full();
  EXPECT_NE(all->find("src/main.cpp"), std::string::npos);
  EXPECT_NE(all->find("docs/readme.md"), std::string::npos);
  EXPECT_EQ(all->find("SECRET"), std::string::npos);
  auto one = diff_since(store, *base, std::string("docs"), deny);
  ASSERT_TRUE(one.ok());
  EXPECT_NE(one->find("docs/readme.md"), std::string::npos);
  EXPECT_EQ(one->find("main.cpp"), std::string::npos);
  auto unfiltered = diff_since(store, *base, std::nullopt);
  ASSERT_TRUE(unfiltered.ok());
  EXPECT_NE(unfiltered->find("SECRET"), std::string::npos);
  // A path limit that matches nothing yields an empty diff, not an error.
  auto none = diff_since(store, *base, std::string("nowhere"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
}

TEST_F(CheckpointStoreTest, LongDiffIsCutOnACharacterBoundary) {
  auto store = open();
  auto base = create_checkpoint(store, "Baseline 1");
  ASSERT_TRUE(base.ok());
  std::string big;
  // "ệ" is 3 bytes in UTF-8, so each line is 7 bytes and the file is 210000 bytes, well over the
  // 120000-byte cut. Landing above 119990 means the cut backs off only a few bytes, to a character
  // boundary.
  for (int i = 0; i < 30000; ++i) big += "ệệ\n";
  put("big.txt", big);
  auto diff = diff_since(store, *base, std::nullopt);
  ASSERT_TRUE(diff.ok());
  // The marker's "…" is itself multibyte; tail.size() counts bytes, not characters.
  const std::string tail = "\n… (diff truncated)";
  ASSERT_GT(diff->size(), tail.size());
  EXPECT_EQ(diff->substr(diff->size() - tail.size()), tail);
  EXPECT_LE(diff->size() - tail.size(), 120000u);
  EXPECT_GT(diff->size() - tail.size(), 119990u);
}

TEST_F(CheckpointStoreTest, WithoutGitTheTextsAreExact) {
  // With PATH pointing at an empty folder, git cannot be found: the store opens disabled. Creating
  // a checkpoint and the other calls each fail with their own exact text.
  ScopedEnv path("PATH", (tmp / "empty-bin").string());
  auto store = open();
  EXPECT_FALSE(store.enabled);
  auto id = create_checkpoint(store, "Baseline 1");
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().text(), "checkpoints unavailable (git not installed)");
  auto changes = changed_files(store, "HEAD");
  ASSERT_FALSE(changes.ok());
  EXPECT_EQ(changes.error().text(), "git not available");
  auto direct = run_git(store, {"status"});
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().text(), "git not available");
}

TEST_F(CheckpointStoreTest, GitErrorNamesTheArguments) {
  auto store = open();
  auto out = run_git(store, {"rev-parse", "--verify", "nosuchref"});
  ASSERT_FALSE(out.ok());
  // The error starts with "git" and the arguments joined by spaces, followed by git's own message.
  EXPECT_EQ(out.error().text().rfind("git rev-parse --verify nosuchref: fatal:", 0), 0u) << out.error().text();
}

TEST_F(CheckpointStoreTest, HungGitIsKilledAtTheTimeOut) {
  auto store = open();
  auto bin = tmp / "slow-bin";
  fs::create_directories(bin);
  // open() ran with the real git, so the store is enabled; only this later call finds the fake
  // git, which sleeps for 30 s. /usr/bin and /bin stay on PATH so the script can find sleep.
  std::ofstream(bin / "git") << "#!/bin/sh\nsleep 30\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  store.git_timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto out = run_git(store, {"status"});
  ASSERT_FALSE(out.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(out.error().text().find("git status: timed out"), std::string::npos) << out.error().text();
}

TEST(CommitId, OnlyFullHexIds) {
  struct Row {
    const char* text;
    bool ok;
  } rows[] = {{"0123456789abcdef0123456789abcdef01234567", true},
              {"0123456789ABCDEF0123456789abcdef01234567", true},
              {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
              {"0123456789abcdef", false},
              {"HEAD", false},
              {"--output=/tmp/x", false},
              {"", false},
              {"0123456789abcdef0123456789abcdef0123456g", false}};
  // Only 40 or 64 hex digits, in either case, are accepted. Short ids, ref names, option-like
  // text, an empty string and a non-hex 'g' are rejected.
  for (const auto& row : rows) EXPECT_EQ(is_commit_id(row.text), row.ok) << row.text;
}

}  // namespace
}  // namespace pelko::workspace::checkpoint
