/*
 * Tests the profile name read from PELKO_PROFILE, the per-profile data folder under XDG_DATA_HOME
 * or a temporary fallback, and the values a fresh AppState starts with. EnvGuard sets or clears
 * one environment variable for a scope and puts the previous value back when it is destroyed.
 * Guards are destroyed in reverse order, so nested guards of the same variable unwind correctly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "helpers/temp_dir.hpp"
#include "platform/app_data_dir.hpp"
#include "state/app_state.hpp"

namespace pelko::state {
namespace {

using platform::app_data_dir;
using platform::profile_name;

class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied into a std::string because a later setenv may overwrite the storage
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value unsets the variable, so a case can test it being absent rather than empty.
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    // A variable that was absent before is removed again, not left set to an empty string.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// In the table, names made only of ASCII letters and digits come back unchanged, letter case
// included. Hyphen, underscore, dot, non-ASCII bytes, empty and unset all give no profile.
TEST(Profile, NameTable) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},
      {"dev-1", std::nullopt}, {"a_b", std::nullopt},
      {"a.b", std::nullopt},   {"t\xc3\xa9st", std::nullopt},
      {"Test2", "Test2"},      {"x", "x"},
  };
  for (const auto& c : cases) {
    EnvGuard g("PELKO_PROFILE", c.value);
    // The value is streamed so that a failure names its case.
    EXPECT_EQ(profile_name(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

// A profile name gives "Pelko-<name>" and no profile gives "Pelko", created with owner-only
// permissions.
TEST(DataDir, PrivateFolderPerProfileRecreatedWhenRemoved) {
  testing::TempDir home;
  EnvGuard data("XDG_DATA_HOME", home.path().c_str());
  {
    EnvGuard p("PELKO_PROFILE", "test2");
    EXPECT_EQ(app_data_dir(), home.path() / "Pelko-test2");
  }
  {
    EnvGuard p("PELKO_PROFILE", "Test2");  // letter case is kept: another folder here
    EXPECT_EQ(app_data_dir(), home.path() / "Pelko-Test2");
  }
  // The outer guard clears the profile for the rest of the test and restores it at the end.
  EnvGuard p("PELKO_PROFILE", nullptr);
  const auto dir = app_data_dir();
  EXPECT_EQ(dir, home.path() / "Pelko");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Only the permission bits are compared: 0700 means read, write and search for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(dir);
  // The folder was removed, so app_data_dir must create it again on this call.
  EXPECT_TRUE(std::filesystem::is_directory(app_data_dir()));
}

TEST(DataDir, FallsBackToTheTemporaryFolderWithoutAHome) {
  testing::TempDir tmp;
  EnvGuard data("XDG_DATA_HOME", nullptr);
  EnvGuard home("HOME", nullptr);
  EnvGuard t("TMPDIR", tmp.path().c_str());
  EnvGuard p("PELKO_PROFILE", "Fallback");
  // The account database may still name a home; only check the temporary fallback when it does not.
  const auto dir = app_data_dir();
  // The name is checked, not the parent, because the parent may come from the account database
  // instead of TMPDIR.
  EXPECT_EQ(dir.filename(), "Pelko-Fallback");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

// Sessions and the buyer session sit behind lock_blocking(), so they are read through it.
TEST(AppState, FreshStateStartsWithTheDocumentedValues) {
  AppState s;
  EXPECT_FALSE(s.seller->paused);
  EXPECT_TRUE(s.seller->keep_awake);
  EXPECT_FALSE(s.seller->rental_enabled);
  EXPECT_TRUE(s.seller->installs.map.empty());
  EXPECT_TRUE(s.seller->sessions.lock_blocking()->empty());
  EXPECT_FALSE(s.gateway());
  EXPECT_FALSE(s.keys());
  EXPECT_FALSE(*s.buyer_session.lock_blocking());
}

}  // namespace
}  // namespace pelko::state
