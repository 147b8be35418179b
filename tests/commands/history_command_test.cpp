// The history commands through the real driver: synchronous commands, arguments read by name.
#include <gtest/gtest.h>

#include "helpers/headless.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::commands {
namespace {

TEST(HistoryCommands, PinThenListAndGet) {
  testing::TempDir home;
  testing::Headless app({{"HOME", home.path().string()},
                         {"XDG_DATA_HOME", (home.path() / "data").string()},
                         {"PELKO_PROFILE", std::nullopt}});
  // With nothing pinned and no arguments at all, the list is an empty array.
  EXPECT_EQ(app.call("history_list").result, Json::array());
  // "ord/7" is stored and listed as "ord7", so later calls use the id without the slash.
  auto pinned = app.call("journal_pin", Json{{"orderId", "ord/7"}, {"text", "Giữ API v1"}});
  ASSERT_TRUE(pinned.ok) << pinned.error;
  EXPECT_TRUE(pinned.result.is_null());

  auto list = app.call("history_list", Json::object());
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_EQ(list.result.size(), 1u);
  EXPECT_EQ(list.result[0]["orderId"], "ord7");
  EXPECT_EQ(list.result[0]["entries"], 1);
  auto records = app.call("history_get", Json{{"orderId", "ord7"}});
  ASSERT_TRUE(records.ok) << records.error;
  ASSERT_EQ(records.result.size(), 1u);
  EXPECT_EQ(records.result[0]["data"], Json({{"text", "Giữ API v1"}}));
  // With a root given, the entry pinned without one is not listed.
  EXPECT_EQ(app.call("history_list", Json{{"root", home.path().string()}}).result, Json::array());

  auto bad = app.call("history_get", Json{{"orderId", 5}});
  EXPECT_FALSE(bad.ok);
  // A wrongly typed argument fails with a message naming both the argument and the command.
  EXPECT_EQ(bad.error, "invalid args `orderId` for command `history_get`: invalid type: expected a string");
}

}  // namespace
}  // namespace pelko::commands
