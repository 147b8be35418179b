/*
 * Checks the path guard that keeps file paths inside a project root. resolve_in_root turns a
 * relative input into an absolute path under the root, or refuses it with a policy or not-found
 * error. resolve_entry_in_root does the same but leaves a final link unfollowed. rel_display turns
 * an absolute path back into root-relative text, and validate_root screens the folder chosen as
 * the root. The fixture builds one project tree with links pointing inside, outside, to a prefix
 * sibling and to nowhere, and each table row gives the input, whether it must exist, and the exact
 * result or refusal text.
 */
#include "files/path_guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "helpers/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pelko::files {
namespace {

using testing::TempDir;

// A project "p" with a sibling "p2" (a prefix sibling) and an outside folder, plus links of every kind.
class PathGuardTest : public ::testing::Test {
 protected:
  // The links get absolute targets under the temp folder, so the guard has to judge them by where
  // they land rather than by how they are spelled. The root comes from validate_root, so it is
  // canonical, and the rel_display comparisons depend on that.
  void SetUp() override {
    t_.write("p/src/main.rs", "fn main() {}");
    t_.write("p2/secret.txt", "s");
    t_.write("outside/file.txt", "o");
    fs::create_directory_symlink(t_ / "outside", t_ / "p/out_dir");
    fs::create_symlink(t_ / "outside/file.txt", t_ / "p/out_file");
    fs::create_symlink(t_ / "p2/secret.txt", t_ / "p/sibling_file");
    fs::create_symlink(t_ / "nowhere", t_ / "p/dangling");
    fs::create_directory_symlink(t_ / "p/src", t_ / "p/in_link");
    root_ = *validate_root((t_ / "p").string());
  }
  TempDir t_;
  // Canonical absolute root that every case resolves against.
  fs::path root_;
};

TEST_F(PathGuardTest, ResolvesOrRefusesByTheTable) {
  struct Case {
    const char* name;
    std::string input;
    bool must_exist;
    std::optional<std::string> rel;  // the resolved path relative to the root, or
    std::string error;               // the refusal text
  };
  // 1020 'a's plus "/b/c" make exactly 1024 bytes, the longest input accepted; one more byte gives
  // the 1025-byte case, which is refused as an invalid path.
  const std::string long1024 = std::string(1020, 'a') + "/b/c";
  // Any '..' is refused, even when it would land back inside (a/../b), and absolute inputs are
  // refused even when they point into the root. Backslashes, drive-like names, reserved names and
  // trailing dots are ordinary names. must_exist decides between accepting a path that is not
  // there yet and a NOT_FOUND refusal.
  const Case cases[] = {
      {"empty is root", "", true, "", ""},
      {"dot is root", ".", true, "", ""},
      {"plain", "src/main.rs", true, "src/main.rs", ""},
      {"dot components", "./src/./main.rs", true, "src/main.rs", ""},
      {"double slash", "src//main.rs", true, "src/main.rs", ""},
      {"backslash is a name", "src\\main.rs", false, "src\\main.rs", ""},
      {"backslash missing", "src\\main.rs", true, std::nullopt, "NOT_FOUND: src\\main.rs"},
      {"parent", "../x", false, std::nullopt, "DENIED_BY_POLICY: path is outside the project: ../x"},
      {"parent inside", "a/../b", false, std::nullopt, "DENIED_BY_POLICY: path is outside the project: a/../b"},
      {"parent after dot", "a/./../b", false, std::nullopt, "DENIED_BY_POLICY: path is outside the project: a/./../b"},
      {"prefix sibling", "../p2/secret.txt", true, std::nullopt,
       "DENIED_BY_POLICY: path is outside the project: ../p2/secret.txt"},
      {"absolute", "/etc/passwd", true, std::nullopt, "DENIED_BY_POLICY: path is outside the project: /etc/passwd"},
      {"absolute into root", root_.string() + "/src", true, std::nullopt,
       "DENIED_BY_POLICY: path is outside the project: " + root_.string() + "/src"},
      {"double slash absolute", "//server/share/f", false, std::nullopt,
       "DENIED_BY_POLICY: path is outside the project: //server/share/f"},
      {"windows names are names", "c:x", false, "c:x", ""},
      {"reserved names are names", "con.txt", false, "con.txt", ""},
      {"trailing dot is a name", "notes.", false, "notes.", ""},
      {"nul", std::string("a\0b", 3), false, std::nullopt, std::string("DENIED_BY_POLICY: invalid path: a\0b", 35)},
      {"1025 bytes", long1024 + "d", false, std::nullopt, "DENIED_BY_POLICY: invalid path: " + long1024 + "d"},
      {"1024 bytes goes on", long1024, false, long1024, ""},
      {"new nested", "new/dir/file.txt", false, "new/dir/file.txt", ""},
      {"new nested must exist", "new/dir/file.txt", true, std::nullopt, "NOT_FOUND: new/dir/file.txt"},
      {"link to outside dir", "out_dir/file.txt", true, std::nullopt,
       "DENIED_BY_POLICY: path is outside the project: out_dir/file.txt"},
      {"link to outside dir new leaf", "out_dir/new.txt", false, std::nullopt,
       "DENIED_BY_POLICY: path is outside the project: out_dir/new.txt"},
      {"link to outside file", "out_file", true, std::nullopt,
       "DENIED_BY_POLICY: path is outside the project: out_file"},
      {"link to prefix sibling", "sibling_file", false, std::nullopt,
       "DENIED_BY_POLICY: path is outside the project: sibling_file"},
      {"dangling link as new leaf", "dangling", false, "dangling", ""},
      {"dangling link must exist", "dangling", true, std::nullopt, "NOT_FOUND: dangling"},
      {"link inside to inside", "in_link/main.rs", true, "src/main.rs", ""},
  };
  // A success checks both the root-relative spelling and that the path is absolute; a refusal
  // checks the full error text, code prefix included.
  for (const auto& c : cases) {
    auto r = resolve_in_root(root_, c.input, c.must_exist);
    if (c.rel) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
      // Link cases compare the followed target, so in_link/main.rs displays as src/main.rs.
      EXPECT_EQ(rel_display(root_, *r), *c.rel) << c.name;
      EXPECT_TRUE(r->is_absolute()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name << " resolved to " << r->string();
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
}

// The final link is kept as itself, so in_link displays as in_link and a dangling link is accepted
// as an entry. A link earlier in the path is still followed and checked, and a missing name is
// NOT_FOUND.
TEST_F(PathGuardTest, EntryResolutionKeepsTheLink) {
  auto link = resolve_entry_in_root(root_, "in_link");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(rel_display(root_, *link), "in_link");
  auto dangling = resolve_entry_in_root(root_, "dangling");
  ASSERT_TRUE(dangling.ok());
  EXPECT_EQ(rel_display(root_, *dangling), "dangling");
  EXPECT_EQ(resolve_entry_in_root(root_, "out_dir/file.txt").error().text(),
            "DENIED_BY_POLICY: path is outside the project: out_dir/file.txt");
  EXPECT_EQ(resolve_entry_in_root(root_, "missing").error().text(), "NOT_FOUND: missing");
}

// Empty text comes back for the root itself and for anything outside it, including a sibling whose
// name only starts with the root's name (root + "2"). A byte that is not valid UTF-8 shows as the
// replacement character.
TEST_F(PathGuardTest, RelDisplay) {
  EXPECT_EQ(rel_display(root_, root_), "");
  EXPECT_EQ(rel_display(root_, root_ / "a" / "b.txt"), "a/b.txt");
  EXPECT_EQ(rel_display(root_, fs::path(root_.string() + "2") / "x"), "");
  EXPECT_EQ(rel_display(root_, "/etc/passwd"), "");
  EXPECT_EQ(rel_display(root_, root_ / "bad\xff"), "bad\xEF\xBF\xBD");
}

// Refuses the filesystem root, the home folder (also when spelled with a trailing "/."), system
// folders, a plain file and a missing path, and accepts a project folder below home, returning its
// canonical form. HOME is pointed at the temp folder so the home check sees it, then restored or
// removed at the end.
TEST(ValidateRoot, RefusesWholeDisksHomeAndSystemFolders) {
  TempDir t;
  t.write("home/projects/app/x", "");
  t.write("file.txt", "");
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", (t / "home").c_str(), 1);
  struct Case {
    std::string input;
    std::string expected;  // a refusal text, or "" when accepted
  };
  // The missing path's text is the system's own error message; the other refusals are the guard's
  // fixed texts.
  const Case cases[] = {
      {"/", "Không thể chọn cả ổ đĩa làm workspace."},
      {(t / "home").string(), "Không thể chọn toàn bộ thư mục người dùng làm workspace."},
      {(t / "home/.").string(), "Không thể chọn toàn bộ thư mục người dùng làm workspace."},
      {(t / "home/projects/app").string(), ""},
      {(t / "file.txt").string(), "Thư mục không tồn tại."},
      {(t / "missing").string(), "No such file or directory"},
      {"/usr/share", "Không thể chọn thư mục hệ thống làm workspace."},
      {"/etc", "Không thể chọn thư mục hệ thống làm workspace."},
      {"/proc/self", "Không thể chọn thư mục hệ thống làm workspace."},
  };
  for (const auto& c : cases) {
    auto r = validate_root(c.input);
    if (c.expected.empty()) {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().text();
      EXPECT_EQ(*r, fs::canonical(c.input));
    } else {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error().text(), c.expected) << c.input;
    }
  }
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace pelko::files
