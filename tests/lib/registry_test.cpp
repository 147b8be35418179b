/*
 * Checks the command registry and the answer types around it: the table of 58 commands and
 * exact-name lookup, how invoke_handler dispatches to the answer callback, how Args reads
 * arguments and words its rejections, and the forms a CommandResult can take. Sync handlers answer
 * before invoke_handler returns, while async ones answer later from a task on the runtime's
 * executor, as the two RegistryTest cases wait in different ways.
 */
#include "app/registry.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>
#include <type_traits>

#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace pelko::lib {
namespace {

using namespace app;

// Names must be unique and 5 to 24 characters long. Each entry must have the handler pointer that
// matches its mode.
TEST(CommandTable, HoldsThe58NamesWith14SyncCommands) {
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
  EXPECT_EQ(sync, 14);
  // The project searches walk whole trees: they never run on the command thread, where they would hold up every
  // other sync command.
  for (const char* search : {"project_find_files", "project_search_text"})
    EXPECT_EQ(find_command(search)->mode, CommandMode::Async) << search;
}

// Lookup compares every byte: case, spaces, a suffix or one changed letter all miss.
// "git_status\0" is found because the const char* ends at the NUL, while a string_view of length 6
// that includes the NUL is not found.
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
  // Declared before invoker, so members are built in that order and the executor already exists
  // when the invoker takes it.
  runtime::Runtime rt{2};
  Invoker invoker{std::make_shared<state::AppState>(), std::make_shared<NullAppHandle>(), rt.executor()};
};

// The name is case-sensitive. An unknown one returns false and the callback is never called, so a
// caller has to answer such a call itself.
TEST_F(RegistryTest, UnknownNameIsNotHandledAndNeverAnswered) {
  bool answered = false;
  EXPECT_FALSE(invoke_handler(invoker, "Login", Json::object(), [&](CommandResult) { answered = true; }));
  EXPECT_FALSE(answered);
}

// For a sync command the callback has already run when invoke_handler returns. A resolved answer's
// text is JSON, while a rejection's text is the bare message.
TEST_F(RegistryTest, SyncCommandAnswersBeforeReturningInBothForms) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    bool ok;
    std::string text_start;  // the answer text begins with this
  } cases[] = {
      {"resolved: the JSON text", "default_policy", Json::object(), true, "{\"approvalMode\":\"Ask\","},
      {"rejected: the bare text", "project_read_file", Json{{"root", "/"}}, false,
       "invalid args `path` for command `project_read_file`: missing required key"},
  };
  for (const auto& c : cases) {
    std::optional<CommandResult> answer;
    EXPECT_TRUE(invoke_handler(invoker, c.command, c.args, [&](CommandResult r) { answer = std::move(r); }));
    ASSERT_TRUE(answer.has_value()) << c.name;
    ASSERT_EQ(answer->ok(), c.ok) << c.name;
    const std::string text = std::move(*answer).take_text();
    EXPECT_EQ(text.rfind(c.text_start, 0), 0u) << c.name << ": " << text;
  }
}

// The answer arrives from an executor task, so the test waits on a promise for up to ten seconds
// instead of checking straight after the call.
TEST_F(RegistryTest, AsyncCommandAnswersFromItsTask) {
  std::promise<CommandResult> answer;
  EXPECT_TRUE(invoke_handler(invoker, "seller_state", Json::object(),
                             [&](CommandResult r) { answer.set_value(std::move(r)); }));
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto result = future.get();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(json::parse(result.json_text()).value().is_object());
}

// Every message reads "invalid args `key` for command `name`: reason". Args that are not an object
// are treated as having the key missing.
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
    EXPECT_EQ(a.rejection().error_text(), c.expected) << c.name;
  }
}

// The unknown key "extra" is ignored, and null in an optional key gives nullopt. A list holding
// even one non-string element fails as a whole.
TEST(Args, OptionalKeysAndListsAndUnknownKeys) {
  const Json args = Json::parse(R"({"root":"/p","paths":["a","b"],"extra":1,"caseSensitive":null})");
  Args a("git_stage", args);
  EXPECT_EQ(a.str("root"), "/p");
  EXPECT_EQ(a.str_list("paths"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.opt_bool("caseSensitive"), std::nullopt);
  EXPECT_FALSE(a.failed());
  Args bad("git_stage", Json::parse(R"({"paths":["a",1]})"));
  bad.str_list("paths");
  EXPECT_EQ(bad.rejection().error_text(),
            "invalid args `paths` for command `git_stage`: invalid type: expected a sequence of strings");
}

// A bare text never becomes an answer of either kind: it has to go through reject, or be wrapped as a JSON value.
template <class T>
concept Resolvable = requires(const T& t) {
  resolve(t);
};
// These assertions fail the build if a CommandResult ever becomes constructible or convertible
// from text.
static_assert(!std::is_constructible_v<CommandResult, std::string>);
static_assert(!std::is_constructible_v<CommandResult, const char*>);
static_assert(!std::is_constructible_v<CommandResult, Result<std::string, std::string>>);
static_assert(!std::is_convertible_v<std::string, CommandResult>);
static_assert(!Resolvable<std::string> && !Resolvable<std::string_view> && !Resolvable<const char*>);
static_assert(Resolvable<Json> && Resolvable<OrderedJson>);

// A Json object is written with its keys sorted, while OrderedJson keeps insertion order.
// reject_coded joins the code and message with "|". A default CommandResult is a rejection with
// empty text. take_text gives the same text as json_text or error_text.
TEST(CommandResultForms, ResolveIsAnAnswerAndRejectIsARejection) {
  struct Case {
    const char* name;
    CommandResult result;
    bool ok;
    std::string text;
  } cases[] = {
      {"object", resolve(Json{{"b", 1}, {"a", "x"}}), true, R"({"a":"x","b":1})"},
      {"ordered object", resolve(OrderedJson{{"b", 1}, {"a", "x"}}), true, R"({"b":1,"a":"x"})"},
      {"JSON string", resolve(Json("Không được.")), true, R"("Không được.")"},
      {"null", resolve_null(), true, "null"},
      {"plain rejection", reject("Không được."), false, "Không được."},
      {"coded rejection", reject_coded("UPDATE_NONE", "Bạn đang dùng bản mới nhất."), false,
       "UPDATE_NONE|Bạn đang dùng bản mới nhất."},
      {"empty", CommandResult(), false, ""},
  };
  for (auto& c : cases) {
    ASSERT_EQ(c.result.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? c.result.json_text() : c.result.error_text(), c.text) << c.name;
    EXPECT_EQ(std::move(c.result).take_text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace pelko::lib
