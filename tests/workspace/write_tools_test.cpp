/*
 * Drives the agent's file tools (write_file, edit_file, move_path, delete_path) against a
 * temporary project root that validate_root accepted. Each tool takes JSON arguments and returns a
 * ToolOutcome, and the tests compare its ok flag, its exact content text and its touched paths.
 * The covered rules are: the expected_sha256 check before replacing a file, the 2 MB write limit,
 * policy denials, the old file's encoding and line ends, read-only files, folder moves under a
 * user's own deny rules, and a wide folder moved under a tight descriptor limit.
 */
#include "workspace/tools/write_tools.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "files/path_guard.hpp"
#include "files/text_codec.hpp"
#include "helpers/as_user.hpp"
#include "helpers/temp_dir.hpp"
#include "workspace/tools/read_tools.hpp"

namespace fs = std::filesystem;

namespace pelko::workspace::tools {

using files::sha256_hex;
using files::validate_root;
namespace {

using testing::read_file;
using testing::TempDir;

class WriteToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.write("p/keep.txt", "x");
    // The root is the subfolder p, so keep.txt (content "x") exists in every test, and t_ can also
    // hold paths outside the root.
    root_ = *validate_root((t_ / "p").string());
  }
  ToolOutcome write(const std::string& path, const std::string& content, const std::string& sha = "") {
    Json a = {{"path", path}, {"content", content}};
    // expected_sha256 is sent only when non-empty, so the default call carries no hash at all.
    if (!sha.empty()) a["expected_sha256"] = sha;
    return write_file(root_, policy_, a);
  }
  TempDir t_;
  fs::path root_;
  // Built from the default rules; tests that need extra deny rules build their own policy.
  WorkspacePolicy policy_{default_policy_config()};
};

TEST_F(WriteToolsTest, WriteFileCreatesUpdatesAndGuards) {
  auto created = write("new/dir/a.txt", "hello");
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(created.content, "created new/dir/a.txt (5 bytes). sha256: " + sha256_hex("hello"));
  EXPECT_EQ(created.touched, std::vector<std::string>{"new/dir/a.txt"});
  auto stale = write("new/dir/a.txt", "again", sha256_hex("other"));
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.content, "CONFLICT: file changed since you read it (current sha256 " + sha256_hex("hello") +
                               "). Re-read it before writing.");
  // Writing over an existing file with no expected hash is a conflict, never a silent overwrite.
  EXPECT_EQ(write("new/dir/a.txt", "again").content.substr(0, 9), "CONFLICT:");
  auto updated = write("new/dir/a.txt", "again", sha256_hex("hello"));
  EXPECT_EQ(updated.content, "updated new/dir/a.txt (5 bytes). sha256: " + sha256_hex("again"));
  EXPECT_EQ(read_file(root_ / "new/dir/a.txt"), "again");
  // A hash for a file that does not exist is refused; creating needs the hash left empty.
  EXPECT_EQ(write("ghost.txt", "x", sha256_hex("x")).content,
            "CONFLICT: file does not exist; pass expected_sha256 = \"\" to create it");
  // 2097152 bytes is exactly 2 MiB and is allowed; 2097153 is one byte over, refused, and leaves
  // no file behind.
  EXPECT_TRUE(write("max.txt", std::string(2097152, 'm')).ok);
  auto too_big = write("big.txt", std::string(2097153, 'm'));
  EXPECT_EQ(too_big.content, "TOO_LARGE: max 2 MB per write");
  EXPECT_FALSE(fs::exists(root_ / "big.txt"));
  // Something that exists but cannot be read as a file is never "created" over.
  fs::create_directory(root_ / "folder");
  EXPECT_EQ(write("folder", "x").content, "WRITE_FAILED: Is a directory");
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
  EXPECT_EQ(write(".env", "x").content, "DENIED_BY_POLICY: writing this path is not allowed");
  EXPECT_EQ(write(".git/config", "x").content, "DENIED_BY_POLICY: writing this path is not allowed");
  EXPECT_EQ(write("../x", "x").content, "DENIED_BY_POLICY: path is outside the project: ../x");
  // Refused writes report no touched paths, so nothing is recorded as changed.
  for (const auto& r : {stale, too_big}) EXPECT_TRUE(r.touched.empty());
}

// The agent's writes replace only a file the user may write: a read-only file stays as it is, as it would for the
// user's own shell.
TEST_F(WriteToolsTest, AReadOnlyFileIsNotReplaced) {
  t_.write("p/ro.txt", "old");
  testing::hand_over(t_.path());
  // Mode 0444 leaves the file readable but not writable by anyone.
  ASSERT_EQ(::chmod((root_ / "ro.txt").c_str(), 0444), 0);
  ToolOutcome written, edited;
  {
    testing::AsUser user;
    written = write("ro.txt", "new", sha256_hex("old"));
    edited = edit_file(root_, policy_, Json{{"path", "ro.txt"}, {"old_string", "old"}, {"new_string", "new"}});
  }
  // Both tools report the operating system's refusal text, and the file keeps both its content and
  // its mode.
  EXPECT_EQ(written.content, "WRITE_FAILED: Permission denied");
  EXPECT_EQ(edited.content, "WRITE_FAILED: Permission denied");
  EXPECT_EQ(read_file(root_ / "ro.txt"), "old");
  EXPECT_EQ(fs::status(root_ / "ro.txt").permissions(), fs::perms(0444));
}

TEST_F(WriteToolsTest, WriteFileKeepsStyleOfTheOldFile) {
  // A UTF-16LE file with a byte-order mark and CRLF line ends: 2 BOM bytes plus six 2-byte units,
  // 14 bytes in all.
  std::string old(
      "\xFF\xFE"
      "a\0\r\0\n\0b\0\r\0\n\0",
      14);
  t_.write("p/u16.txt", old);
  // The new content uses plain \n; it is written back as UTF-16LE with the mark and CRLF ends,
  // again 14 bytes.
  auto r = write("u16.txt", "x\ny\n", sha256_hex(old));
  ASSERT_TRUE(r.ok) << r.content;
  EXPECT_EQ(read_file(root_ / "u16.txt"), std::string("\xFF\xFE"
                                                      "x\0\r\0\n\0y\0\r\0\n\0",
                                                      14));
}

TEST_F(WriteToolsTest, EditFileByTheTable) {
  t_.write("p/crlf.txt", "one\r\ntwo\r\nthree\r\n");
  // old_string uses \n, yet it matches the file's \r\n ends; every line of new_string, including
  // the added 2b, is written with \r\n.
  Json a = {{"path", "crlf.txt"}, {"old_string", "one\ntwo"}, {"new_string", "1\n2\n2b"}};
  auto edited = edit_file(root_, policy_, a);
  ASSERT_TRUE(edited.ok) << edited.content;
  const std::string expected = "1\r\n2\r\n2b\r\nthree\r\n";
  EXPECT_EQ(read_file(root_ / "crlf.txt"), expected);
  EXPECT_EQ(edited.content, "edited crlf.txt (1 replacement). sha256: " + sha256_hex(expected));

  t_.write("p/twice.txt", "a b a");
  // "a" occurs twice in "a b a", so the edit is refused unless replace_all is true.
  Json twice = {{"path", "twice.txt"}, {"old_string", "a"}, {"new_string", "c"}};
  EXPECT_EQ(edit_file(root_, policy_, twice).content,
            "AMBIGUOUS: old_string occurs 2 times; add context or set replace_all");
  twice["replace_all"] = "true";  // only the JSON value true counts
  EXPECT_FALSE(edit_file(root_, policy_, twice).ok);
  twice["replace_all"] = true;
  // Both occurrences are replaced, giving "c b c", which the refusal cases below then work on.
  EXPECT_EQ(edit_file(root_, policy_, twice).content,
            "edited twice.txt (2 replacements). sha256: " + sha256_hex("c b c"));

  // Each refusal returns this exact text. The hash case fails even though "c" would match, because
  // the file's hash is checked against the expected one.
  const std::pair<Json, std::string> refusals[] = {
      {{{"path", "twice.txt"}, {"old_string", "zzz"}, {"new_string", "y"}},
       "NO_MATCH: old_string not found; re-read the file"},
      {{{"path", "twice.txt"}, {"old_string", ""}, {"new_string", "y"}}, "old_string must not be empty"},
      {{{"path", "twice.txt"}, {"old_string", "c"}, {"new_string", "y"}, {"expected_sha256", "abc"}},
       "CONFLICT: file changed since you read it (current sha256 " + sha256_hex("c b c") + "). Re-read it."},
      {{{"path", "nope.txt"}, {"old_string", "c"}, {"new_string", "y"}}, "NOT_FOUND: nope.txt"},
      {{{"path", "secrets"}, {"old_string", "c"}, {"new_string", "y"}}, "NOT_FOUND: secrets"},
  };
  for (const auto& [args, text] : refusals) EXPECT_EQ(edit_file(root_, policy_, args).content, text) << args.dump();

  // Bytes that are not valid text are not silently replaced.
  t_.write("p/latin1.txt", "caf\xE9 ok");
  Json latin = {{"path", "latin1.txt"}, {"old_string", "ok"}, {"new_string", "ko"}};
  // The file holds a byte that is not valid UTF-8, so the edit fails rather than rewriting it.
  EXPECT_EQ(edit_file(root_, policy_, latin).content.substr(0, 13), "WRITE_FAILED:");
  EXPECT_EQ(read_file(root_ / "latin1.txt"), "caf\xE9 ok");
}

TEST_F(WriteToolsTest, EditFileRefusesResultsAndFilesBeyondTheWriteLimit) {
  // 100000 newline bytes, so the file is 100000 bytes long.
  const std::string lines(100000, '\n');
  t_.write("p/lines.txt", lines);
  struct Case {
    const char* name;
    std::string old_string, new_string;
    bool replace_all;
    bool ok;
  } cases[] = {
      // 100000 line ends, each made 64 KB: 6.5 GB that must never be built.
      {"amplified replace_all", "\n", std::string(65536, 'x'), true, false},
      {"one replacement past the limit", lines, std::string(2097153, 'x'), false, false},
      {"growing to exactly the limit", lines, std::string(2097152, 'y'), false, true},
  };
  // Every case starts from lines.txt as written above: the refused cases must leave it unchanged,
  // and only the last case rewrites it, so it has to run last. Replacing the whole 100000 bytes by
  // 2097152 bytes gives a result of exactly the limit.
  for (const auto& c : cases) {
    Json a = {{"path", "lines.txt"}, {"old_string", c.old_string}, {"new_string", c.new_string}};
    if (c.replace_all) a["replace_all"] = true;
    auto out = edit_file(root_, policy_, a);
    EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.content.substr(0, 80);
    if (!c.ok) {
      EXPECT_EQ(out.content, "TOO_LARGE: max 2 MB per write") << c.name;
      EXPECT_EQ(read_file(root_ / "lines.txt"), lines) << c.name;
    }
  }
  // A file over the limit is not read whole for an edit.
  t_.write("p/big.txt", std::string(2097153, 'b'));
  Json big = {{"path", "big.txt"}, {"old_string", "b"}, {"new_string", "c"}};
  // 2097153 bytes is one over the limit, so the edit is refused before any match is tried.
  EXPECT_EQ(edit_file(root_, policy_, big).content, "TOO_LARGE: max 2 MB per write");
}

TEST_F(WriteToolsTest, MovePath) {
  t_.write("p/a.txt", "a");
  t_.write("p/secrets/k", "k");
  // The missing parent folder deep is created, and touched names both the source and the
  // destination.
  auto moved = move_path(root_, policy_, {{"from", "a.txt"}, {"to", "deep/b.txt"}});
  EXPECT_EQ(moved.content, "moved a.txt -> deep/b.txt");
  EXPECT_EQ(moved.touched, (std::vector<std::string>{"a.txt", "deep/b.txt"}));
  EXPECT_EQ(read_file(root_ / "deep/b.txt"), "a");
  auto conflict = move_path(root_, policy_, {{"from", "deep/b.txt"}, {"to", "keep.txt"}});
  // An existing destination is never overwritten; keep.txt still holds "x".
  EXPECT_EQ(conflict.content, "CONFLICT: destination exists");
  EXPECT_EQ(read_file(root_ / "keep.txt"), "x");
  // Under the default policy, secrets is refused as a source, just as .git is refused as a
  // destination.
  EXPECT_EQ(move_path(root_, policy_, {{"from", "secrets"}, {"to", "public"}}).content,
            "DENIED_BY_POLICY: writing this path is not allowed");
  EXPECT_EQ(move_path(root_, policy_, {{"from", "keep.txt"}, {"to", ".git/x"}}).content,
            "DENIED_BY_POLICY: writing this path is not allowed");
  EXPECT_EQ(move_path(root_, policy_, {{"from", "missing"}, {"to", "x"}}).content, "NOT_FOUND: missing");
}

// A buyer's own rule names a file inside a folder. Moving the folder (renamed, moved into another, or a folder moved
// into the rule's place) would change what the rule says about the file, so the move is refused, and the file is
// read at neither place. Rules that follow a file wherever it goes (the defaults) let its folder move.
TEST_F(WriteToolsTest, MovingAFolderKeepsTheBuyersDenials) {
  PolicyConfig config = default_policy_config();
  for (const char* rule : {"private/token.txt", "deep/inner/token.txt", "vault/token.txt", "Upper/Case.txt"})
    config.deny_globs.emplace_back(rule);
  const WorkspacePolicy policy(config);
  t_.write("p/private/token.txt", "secret");
  t_.write("p/deep/inner/token.txt", "secret");
  t_.write("p/outbox/token.txt", "plain");
  t_.write("p/upper/case.txt", "secret");
  t_.write("p/config/.env", "KEY=1");
  t_.write("p/config/app.json", "{}");
  t_.write("p/docs/guide/a.md", "a");
  const std::string refused = "DENIED_BY_POLICY: writing this path is not allowed";
  const struct {
    const char* name;
    const char* from;
    const char* to;
    bool moves;
    const char* denied_after;  // a file whose read must be refused afterwards
  } cases[] = {
      {"renamed", "private", "public", false, "private/token.txt"},
      {"moved into another folder", "private", "archive/private", false, "private/token.txt"},
      {"an outer folder renamed", "deep", "shallow", false, "deep/inner/token.txt"},
      {"an inner folder renamed", "deep/inner", "deep/outer", false, "deep/inner/token.txt"},
      {"a folder moved into the rule's place", "outbox", "vault", false, nullptr},
      {"the rule's letter case differs", "upper", "lower", false, "upper/case.txt"},
      {"a default rule follows the file", "config", "settings", true, "settings/.env"},
      {"nothing beneath is denied", "docs", "manual", true, nullptr},
      {"moved back", "settings", "config", true, "config/.env"},
  };
  // The cases share one tree and run in order: "moved back" moves settings, which exists only
  // because the default-rule case moved config there earlier.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto moved = move_path(root_, policy, {{"from", c.from}, {"to", c.to}});
    EXPECT_EQ(moved.ok, c.moves) << moved.content;
    // A refused move leaves the source in place and creates no destination.
    if (!c.moves) {
      EXPECT_EQ(moved.content, refused);
      EXPECT_TRUE(fs::exists(root_ / c.from));
      EXPECT_FALSE(fs::exists(root_ / c.to));
    }
    if (c.denied_after) {
      // The tools' read_file is called here, not the test helper of the same name, so the policy
      // decides the read.
      auto read = pelko::workspace::tools::read_file(root_, policy, {{"path", c.denied_after}});
      EXPECT_EQ(read.content, "DENIED_BY_POLICY: this file is on the user's secret denylist");
    }
  }
  // Nothing the rules keep is readable at any new place.
  for (const char* path : {"public/token.txt", "archive/private/token.txt", "shallow/inner/token.txt",
                           "deep/outer/token.txt", "lower/case.txt"}) {
    EXPECT_FALSE(pelko::workspace::tools::read_file(root_, policy, {{"path", path}}).ok) << path;
  }
  // outbox was never moved into vault, so its file keeps its plain content.
  EXPECT_EQ(read_file(root_ / "outbox/token.txt"), "plain");
}

// A folder is checked level by level with one open folder per level, however wide: a folder of more subfolders
// than the process may hold open at once (node_modules, a store of objects) still moves, and its check takes no
// descriptors from the rest of the app meanwhile.
TEST_F(WriteToolsTest, MovingAWideFolderHoldsFewFoldersOpen) {
  // 200 subfolders, each holding another; one open folder per subfolder would need more
  // descriptors than the limit set below allows.
  for (int i = 0; i < 200; ++i) fs::create_directories(root_ / "wide" / ("d" + std::to_string(i)) / "inner");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  int open_now = 0;
  // On Linux, /proc/self/fd lists this process's open descriptors, giving the count the new limit
  // is measured from.
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit tight = before;
  // Only 64 descriptors above those already open, far fewer than the 200 subfolders.
  tight.rlim_cur = static_cast<rlim_t>(open_now + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto moved = move_path(root_, policy_, {{"from", "wide"}, {"to", "moved"}});
  // The old limit is restored before any check, so a failing expectation cannot leave other tests
  // under the tight limit.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(moved.content, "moved wide -> moved");
  EXPECT_TRUE(fs::is_directory(root_ / "moved/d199/inner"));
}

TEST_F(WriteToolsTest, DeletePath) {
  t_.write("p/full/f", "f");
  t_.write("outside/target/t", "t");
  fs::create_directory(root_ / "empty");
  // link is a symlink to full, a folder that is not empty.
  fs::create_directory_symlink(root_ / "full", root_ / "link");
  EXPECT_EQ(delete_path(root_, policy_, {{"path", "full"}}).content,
            "DELETE_FAILED: Directory not empty (only files and empty directories can be deleted)");
  // Deleting the link removes only the link itself; full/f is still there afterwards.
  auto link = delete_path(root_, policy_, {{"path", "link"}});
  EXPECT_EQ(link.content, "deleted link (recoverable from checkpoint)");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link")));
  EXPECT_EQ(read_file(root_ / "full/f"), "f");
  // An empty folder can be deleted and is reported as touched.
  EXPECT_EQ(delete_path(root_, policy_, {{"path", "empty"}}).touched, std::vector<std::string>{"empty"});
  EXPECT_EQ(delete_path(root_, policy_, {{"path", "full/f"}}).content, "deleted full/f (recoverable from checkpoint)");
  EXPECT_FALSE(fs::exists(root_ / "full/f"));
  // An empty path is refused by policy rather than reported as missing.
  EXPECT_EQ(delete_path(root_, policy_, {{"path", ""}}).content, "DENIED_BY_POLICY: writing this path is not allowed");
}

}  // namespace
}  // namespace pelko::workspace::tools
