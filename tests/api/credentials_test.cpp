// The secret store on a real Secret Service (gnome-keyring on the test's private session bus).
#include "api/credentials.hpp"

#include <gtest/gtest.h>

#include "helpers/identity.hpp"
#include "platform/credentials.hpp"

namespace pelko::api {
namespace {

using testing::ScopedEnv;

// An unset or empty profile, and "dev-1", keep the base service name. Any other profile is
// appended after a dash with its case kept, so "test2" and "Test2" get different services.
TEST(Credentials, ServiceNameFollowsTheProfile) {
  struct Case {
    std::optional<std::string> profile;
    const char* service;
  } cases[] = {
      {std::nullopt, "dev.pelko.desktop"},  {"", "dev.pelko.desktop"},
      {"dev-1", "dev.pelko.desktop"},       {"test2", "dev.pelko.desktop-test2"},
      {"Test2", "dev.pelko.desktop-Test2"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("PELKO_PROFILE", c.profile);
    EXPECT_EQ(credential_service(), c.service) << c.profile.value_or("(unset)");
  }
}

// Values round-trip, including empty text and characters outside the BMP. The value limit is
// counted in UTF-16 units, 1280 at most: 1280 ASCII characters and 640 surrogate pairs both fit
// exactly.
TEST(Credentials, RoundTripLimitsAndDeletion) {
  ScopedEnv env("PELKO_PROFILE", testing::fresh_profile());
  EXPECT_FALSE(credential_get("never-written"));
  credential_delete("never-written");  // nothing to do, nothing reported

  struct Case {
    const char* name;
    std::string value;
  } values[] = {
      {"ascii", "rt-123"},
      {"Vietnamese", "Chưa đăng nhập."},
      {"outside the BMP", "emoji \U0001F600 and \U00020000"},
      {"empty", ""},
      {"1280 units", std::string(1280, 'a')},
      {"640 surrogate pairs",
       [] {
         std::string s;
         for (int i = 0; i < 640; ++i) s += "\U0001F600";
         return s;
       }()},
  };
  for (const auto& c : values) {
    auto ok = credential_set("entry", c.value);
    ASSERT_TRUE(ok.ok()) << c.name << ": " << ok.error().full();
    EXPECT_EQ(credential_get("entry"), c.value) << c.name;
  }

  ASSERT_TRUE(credential_set("entry", "kept").ok());
  // 1281 ASCII units, or 1279 plus one emoji taking two units, both exceed 1280 and are refused.
  // The earlier "kept" value then stays in place.
  for (const std::string& too_long : {std::string(1281, 'a'), std::string(1279, 'a') + "\U0001F600"}) {
    auto refused = credential_set("entry", too_long);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  }
  EXPECT_EQ(credential_get("entry"), "kept");

  // The entry name is limited to 513 characters: 514 is refused and 513 is stored.
  auto long_name = credential_set(std::string(514, 'n'), "v");
  EXPECT_EQ(long_name.error().text(), "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_TRUE(credential_set(std::string(513, 'n'), "v").ok());

  credential_delete("entry");
  EXPECT_FALSE(credential_get("entry"));
}

// Bytes that are not valid UTF-8 are written straight through the platform layer; reading them
// through the API gives absent rather than an error.
TEST(Credentials, AValueThatIsNotTextReadsAsAbsent) {
  ScopedEnv env("PELKO_PROFILE", testing::fresh_profile());
  ASSERT_TRUE(platform::credentials::write(credential_service(), "refresh-token", "\xff\xfe broken").ok());
  EXPECT_FALSE(credential_get("refresh-token"));
}

// Each profile has its own service name. Setting and deleting "device-id" under profile b leaves
// profile a's value intact.
TEST(Credentials, ProfilesKeepSeparateSets) {
  const std::string a = testing::fresh_profile(), b = testing::fresh_profile();
  {
    ScopedEnv env("PELKO_PROFILE", a);
    ASSERT_TRUE(credential_set("device-id", "dev-a").ok());
  }
  {
    ScopedEnv env("PELKO_PROFILE", b);
    EXPECT_FALSE(credential_get("device-id"));
    ASSERT_TRUE(credential_set("device-id", "dev-b").ok());
    credential_delete("device-id");
  }
  ScopedEnv env("PELKO_PROFILE", a);
  EXPECT_EQ(credential_get("device-id"), "dev-a");
}

}  // namespace
}  // namespace pelko::api
