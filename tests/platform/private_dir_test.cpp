/*
 * Checks ensure_private_dir and private_runtime_dir against what sits at the path beforehand:
 * nothing, a private or open folder, a link, a file, or another user's folder. Each case checks
 * both the result or its exact error text and the permission bits left at the path, so a refusal
 * must leave things as they were. private_runtime_dir is driven through XDG_RUNTIME_DIR, which is
 * set and then unset.
 */
#include "platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "helpers/temp_dir.hpp"

namespace pelko::platform {
namespace {

namespace fs = std::filesystem;

// lstat reports a link's own mode rather than its target's. A failed lstat reads as 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateDir, MadeCheckedTightenedOrRefusedByTheTable) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // what is at the path beforehand
    OpenToOthers open_to_others;
    // An empty string is tested through *c.error, so only a non-empty text means a refusal is
    // expected.
    const char* error;  // empty: accepted, and then the folder is 0700
    mode_t mode_after;  // of what is at the path afterwards
  };
  // chmod after create_directory sets the exact mode, whatever the umask did to the new folder.
  const auto folder = [](mode_t mode) {
    return [mode](const fs::path& p) {
      fs::create_directory(p);
      ::chmod(p.c_str(), mode);
    };
  };
  const std::vector<Case> cases = {
      {"new folder", [](const fs::path&) {}, OpenToOthers::tighten, "", 0700},
      {"private folder", folder(0700), OpenToOthers::refuse, "", 0700},
      {"open folder tightened", folder(0755), OpenToOthers::tighten, "", 0700},
      {"open folder refused", folder(0755), OpenToOthers::refuse, "folder open to other users", 0755},
      {"link to a private folder",
       [](const fs::path& p) {
         // The target sits beside the link under a "-target" name, so its mode can be checked
         // separately after the loop.
         fs::create_directory(p.string() + "-target");
         ::chmod((p.string() + "-target").c_str(), 0700);
         fs::create_directory_symlink(p.string() + "-target", p);
       },
       OpenToOthers::tighten, "a link, not a folder", 0777},
      {"file",
       [](const fs::path& p) {
         std::ofstream(p) << "x";
         ::chmod(p.c_str(), 0644);
       },
       OpenToOthers::tighten, "not a folder", 0644},
  };
  // All cases share one temporary folder, each at a path named after the case.
  testing::TempDir tmp;
  for (const auto& c : cases) {
    const fs::path path = tmp / c.name;
    c.prepare(path);
    const auto made = ensure_private_dir(path, c.open_to_others);
    if (*c.error) {
      ASSERT_FALSE(made) << c.name;
      // A refusal's full text is the path, then ": ", then the reason.
      EXPECT_EQ(made.error().full(), path.string() + ": " + c.error) << c.name;
    } else {
      EXPECT_TRUE(made) << c.name << ": " << made.error().full();
      // symlink_status makes sure a link standing in for a folder would not pass this check.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path))) << c.name;
    }
    // This runs on both branches: an open folder that is refused keeps 0755, while an accepted one
    // ends at 0700.
    EXPECT_EQ(mode_of(path), c.mode_after) << c.name;
  }
  // The link's folder was left as it was.
  EXPECT_EQ(mode_of(tmp / "link to a private folder-target"), 0700u);
  // No parent: the system's error.
  const auto orphan = ensure_private_dir(tmp / "missing" / "child", OpenToOthers::tighten);
  ASSERT_FALSE(orphan);
  // The system failure is wrapped: the text names the create step and the path, and the root holds
  // strerror(ENOENT).
  EXPECT_EQ(orphan.error().text(), "create " + (tmp / "missing" / "child").string());
  EXPECT_EQ(orphan.error().root(), std::strerror(ENOENT));
}

TEST(PrivateDir, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  testing::TempDir tmp;
  const fs::path path = tmp / "theirs";
  fs::create_directory(path);
  ::chmod(path.c_str(), 0755);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const auto made = ensure_private_dir(path, OpenToOthers::tighten);
  ASSERT_FALSE(made);
  // Ownership is checked even under tighten, and the folder's mode is left alone.
  EXPECT_EQ(made.error().full(), path.string() + ": owned by another user");
  EXPECT_EQ(mode_of(path), 0755u);  // left alone
}

// The app's runtime folders (single instance, bridge sockets, tray icon) come from one routine: inside
// $XDG_RUNTIME_DIR, else inside "/tmp/pelko-<uid>"; made 0700, and one open to others is refused, never tightened.
TEST(PrivateDir, RuntimeFolderInsideTheUsersRuntimeFolderOrTmp) {
  testing::TempDir runtime;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // The caller's value is saved so it can be put back after the three calls, before any assertion
  // can end the test early.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto made = private_runtime_dir("made");
  fs::create_directory(runtime / "open");
  ::chmod((runtime / "open").c_str(), 0755);
  // An existing open folder under the runtime folder is refused, never tightened.
  const auto open = private_runtime_dir("open");
  ::unsetenv("XDG_RUNTIME_DIR");
  // With the variable unset, the folder lands under /tmp/pelko-<euid>, and that base must itself
  // end up 0700.
  const auto fallback = private_runtime_dir("pelko-private-dir-test");
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);

  ASSERT_TRUE(made) << made.error().full();
  EXPECT_EQ(*made, runtime / "made");
  EXPECT_EQ(mode_of(*made), 0700u);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().full(), (runtime / "open").string() + ": folder open to other users");
  EXPECT_EQ(mode_of(runtime / "open"), 0755u);
  ASSERT_TRUE(fallback) << fallback.error().full();
  const fs::path tmp_base = "/tmp/pelko-" + std::to_string(::geteuid());
  EXPECT_EQ(*fallback, tmp_base / "pelko-private-dir-test");
  EXPECT_EQ(mode_of(tmp_base), 0700u);
  EXPECT_EQ(mode_of(*fallback), 0700u);
  // Only the test's own folder is removed; the /tmp base stays.
  fs::remove(*fallback);
}

}  // namespace
}  // namespace pelko::platform
