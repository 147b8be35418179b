/*
 * Covers reading user summaries and auth results from the server's JSON, both as objects and as
 * positional arrays. It also checks how read failures become "PARSE" API errors and how records
 * are written back in field order or sorted. Ticket errors are tested too: 4xx statuses become
 * ticket rejections.
 */
#include "api/records.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "noise/channel.hpp"

namespace pelko::api {
namespace {

// A user object with all ten fields present, which each case then alters.
Json full_user() {
  return Json::parse(R"({"id":"u1","email":"a@b.c","displayName":"A","avatarUrl":"https://x/a.png","status":"Active",
    "accountType":"Seller","isSeller":true,"emailVerified":true,"totpEnabled":false,"roles":["user","admin"]})");
}

// Unknown keys are ignored. A missing accountType or avatarUrl, or a null avatarUrl, still reads,
// but a null accountType does not. id and roles are required, and only the start of each error
// text is compared.
TEST(Records, UserSummaryReading) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"complete", [](Json&) {}, nullptr},
      {"unknown keys ignored", [](Json& j) { j["extra"] = 1; }, nullptr},
      {"no accountType", [](Json& j) { j.erase("accountType"); }, nullptr},
      {"no avatarUrl", [](Json& j) { j.erase("avatarUrl"); }, nullptr},
      {"null avatarUrl", [](Json& j) { j["avatarUrl"] = nullptr; }, nullptr},
      {"no roles", [](Json& j) { j.erase("roles"); }, "missing field `roles`"},
      {"no id", [](Json& j) { j.erase("id"); }, "missing field `id`"},
      {"null accountType", [](Json& j) { j["accountType"] = nullptr; }, "invalid type"},
      {"isSeller as text", [](Json& j) { j["isSeller"] = "yes"; }, "invalid type"},
      {"a role that is a number", [](Json& j) { j["roles"] = {1}; }, "invalid type"},
  };
  for (const auto& c : cases) {
    Json j = full_user();
    c.change(j);
    auto u = read_user_summary(j);
    if (!c.error) {
      EXPECT_TRUE(u.ok()) << c.name << ": " << u.error().full();
      continue;
    }
    ASSERT_FALSE(u.ok()) << c.name;
    EXPECT_EQ(u.error().full().rfind(c.error, 0), 0u) << c.name << ": " << u.error().full();
  }
  // Absent optional fields take their defaults: accountType becomes "Buyer" and avatarUrl is
  // empty.
  auto defaults = read_user_summary([] {
    Json j = full_user();
    j.erase("accountType");
    j.erase("avatarUrl");
    return j;
  }());
  EXPECT_EQ(defaults->accountType, "Buyer");
  EXPECT_FALSE(defaults->avatarUrl);
}

// The array form must hold exactly the ten fields in order; dropping the last makes it unreadable.
// An auth result array is access token, refresh token, then the user.
TEST(Records, ArraysOfExactlyTheFields) {
  Json ten = Json::array({"u1", "a@b.c", "A", nullptr, "Active", "Buyer", false, true, false, Json::array()});
  auto u = read_user_summary(ten);
  ASSERT_TRUE(u.ok()) << u.error().full();
  EXPECT_EQ(u->email, "a@b.c");
  Json nine = ten;
  nine.erase(nine.end() - 1);
  EXPECT_FALSE(read_user_summary(nine).ok());
  auto auth = read_auth_result(Json::array({"at", "rt", ten}));
  ASSERT_TRUE(auth.ok()) << auth.error().full();
  EXPECT_EQ(auth->refreshToken, "rt");
  EXPECT_FALSE(read_auth_result(Json::array({"at", "rt"})).ok());
  // parse_auth_result wraps a read failure as a "PARSE" error with status 0, keeping the reader's
  // message.
  auto bad = parse_auth_result(Json{{"accessToken", "a"}, {"user", full_user()}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(api_error_of(bad.error()).code, "PARSE");
  EXPECT_EQ(api_error_of(bad.error()).status, 0);
  EXPECT_EQ(api_error_of(bad.error()).message, "missing field `refreshToken`");
  Json no_id = full_user();
  no_id.erase("id");
  // A failure inside the nested user is prefixed "user: ".
  auto nested = parse_auth_result(Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"user", no_id}});
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(api_error_of(nested.error()).message, "user: missing field `id`");
}

// to_ordered_json keeps the fields in declaration order, while to_json sorts keys, so
// "accountType" comes first because "ac" sorts before "av".
TEST(Records, WrittenInFieldOrderOrSorted) {
  auto u = read_user_summary(full_user());
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(
      json::dump(to_ordered_json(*u)),
      R"({"id":"u1","email":"a@b.c","displayName":"A","avatarUrl":"https://x/a.png","status":"Active",)"
      R"("accountType":"Seller","isSeller":true,"emailVerified":true,"totpEnabled":false,"roles":["user","admin"]})");
  EXPECT_EQ(json::dump(to_json(*u)).substr(0, 14), R"({"accountType")");
}

// Statuses 400 to 499 become a TicketRejected detail; 500, 0 and 399 stay plain failures. The
// error's text is the API message in every case.
TEST(Records, TicketErrors) {
  struct Case {
    std::uint16_t status;
    bool rejected;
  } cases[] = {{400, true}, {404, true}, {499, true}, {500, false}, {0, false}, {399, false}};
  for (const auto& c : cases) {
    auto e = ticket_error(api_error(c.status, "CODE", "Vé không hợp lệ."));
    EXPECT_EQ(e.text(), "Vé không hợp lệ.") << c.status;
    EXPECT_EQ(e.detail<noise::TicketRejected>() != nullptr, c.rejected) << c.status;
  }
}

}  // namespace
}  // namespace pelko::api
