#include <gtest/gtest.h>

#include <future>
#include <set>

#include "lib/registry.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace pelko::lib {
namespace {

TEST(CommandTable, HoldsThe58NamesWith16SyncCommands) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& e : command_table()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_GE(e.name.size(), 5u);
    EXPECT_LE(e.name.size(), 24u);
    if (e.mode == CommandMode::Sync) {
      ++sync;
      EXPECT_NE(e.sync, nullptr) << e.name;
    } else {
      EXPECT_NE(e.async, nullptr) << e.name;
    }
  }
  EXPECT_EQ(names.size(), 58u);
  EXPECT_EQ(sync, 16);
}

TEST(CommandTable, MatchesNamesExactly) {
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"login", true},
      {"Login", false},
      {"login ", false},
      {" login", false},
      {"logins", false},
      {"buyer_checkpoint_changes", true},
      {"buyer_checkpoint_changez", false},
      {"buyer_checkpoint_changess", false},
      {"", false},
      {"git_status\0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(find_command(c.name) != nullptr, c.found) << '"' << c.name << '"';
  EXPECT_EQ(find_command(std::string_view("login\0", 6)), nullptr);
}

class RegistryTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2};
  Invoker invoker{std::make_shared<state::AppState>(), std::make_shared<NullAppHandle>(), rt.executor()};
};

TEST_F(RegistryTest, UnknownNameIsNotHandledAndNeverAnswered) {
  bool answered = false;
  EXPECT_FALSE(invoke_handler(invoker, "Login", Json::object(), [&](bool, std::string) { answered = true; }));
  EXPECT_FALSE(answered);
}

TEST_F(RegistryTest, SyncCommandAnswersBeforeReturning) {
  bool answered = false;
  EXPECT_TRUE(invoke_handler(invoker, "default_policy", Json::object(), [&](bool, std::string) { answered = true; }));
  EXPECT_TRUE(answered);
}

TEST_F(RegistryTest, AsyncCommandAnswersFromItsTask) {
  std::promise<std::pair<bool, std::string>> answer;
  EXPECT_TRUE(invoke_handler(invoker, "seller_state", Json::object(),
                             [&](bool ok, std::string payload) { answer.set_value({ok, payload}); }));
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(future.get().second.empty());
}

TEST(Args, ErrorsNameTheKeyTheCommandAndTheReason) {
  struct Case {
    const char* name;
    Json args;
    std::string expected;
  } cases[] = {
      {"missing", Json::object(), "invalid args `path` for command `project_read_file`: missing required key"},
      {"null", Json{{"path", nullptr}},
       "invalid args `path` for command `project_read_file`: null where a value is required"},
      {"wrong type", Json{{"path", 3}},
       "invalid args `path` for command `project_read_file`: invalid type: expected a string"},
      {"not an object", Json::array(), "invalid args `path` for command `project_read_file`: missing required key"},
  };
  for (const auto& c : cases) {
    Args a("project_read_file", c.args);
    a.str("path");
    ASSERT_TRUE(a.failed()) << c.name;
    EXPECT_EQ(a.rejection().error(), c.expected) << c.name;
  }
}

TEST(Args, OptionalKeysAndListsAndUnknownKeys) {
  const Json args = Json::parse(R"({"root":"/p","paths":["a","b"],"extra":1,"caseSensitive":null})");
  Args a("git_stage", args);
  EXPECT_EQ(a.str("root"), "/p");
  EXPECT_EQ(a.str_list("paths"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.opt_bool("caseSensitive"), std::nullopt);
  EXPECT_FALSE(a.failed());
  Args bad("git_stage", Json::parse(R"({"paths":["a",1]})"));
  bad.str_list("paths");
  EXPECT_EQ(bad.rejection().error(),
            "invalid args `paths` for command `git_stage`: invalid type: expected a sequence of strings");
}

}  // namespace
}  // namespace pelko::lib

namespace pelko::lib {
namespace {

TEST(CommandResultForms, ResolveIsAnAnswerAndRejectIsARejection) {
  auto answered = resolve(Json{{"a", 1}});
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(answered.value(), "{\"a\":1}");
  auto null_answer = resolve_null();
  ASSERT_TRUE(null_answer.ok());
  EXPECT_EQ(null_answer.value(), "null");
  auto refused = reject("Không được.");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Không được.");
}

}  // namespace
}  // namespace pelko::lib
