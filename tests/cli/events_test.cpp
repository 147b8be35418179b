/*
 * Table tests cover four things: the failure classifier, the JSON form of each CLI event, the
 * Unicode-aware trimming and character windows, and the line reader. classify_failure takes the
 * failure text and the caller's extra patterns and returns a kind string. to_json passed through
 * json::dump gives an event's wire text. read_lines drives a LineReader over a real pipe fed
 * through a cat child, so line splitting is checked on bytes a process actually writes.
 */
#include "cli/events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <cmath>
#include <thread>

#include "cli/line_reader.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

namespace pelko::cli {
namespace {

// The rows show the precedence. Sign-in wording wins over quota wording and over caller patterns.
// A temporary service limit gives unknown even when a pattern matches, though sign-in wording
// still wins over it. Built-in phrases match in any case, while caller patterns are
// case-sensitive. A pattern that fails to compile or uses a backreference is skipped rather than
// failing the call.
TEST(ClassifyFailure, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> patterns;
    const char* kind;
  } cases[] = {
      {"capitals then login", "Not Logged In · Please run /login", {}, "auth_expired"},
      {"sign-in before rate limit", "401 Unauthorized; rate limit", {"rate"}, "auth_expired"},
      {"first pattern matches, second does not compile",
       "You hit the cap today",
       {"hit the cap", "(unbalanced"},
       "quota_exhausted"},
      {"bad pattern alone is skipped", "something broke", {"(unbalanced"}, "unknown"},
      {"patterns are case-sensitive", "hit the cap", {"HIT THE CAP"}, "unknown"},
      {"pattern matching the empty text", "", {"x*"}, "quota_exhausted"},
      {"empty text, no patterns", "", {}, "unknown"},
      {"QUOTA in capitals", "QUOTA exceeded", {}, "quota_exhausted"},
      {"usage limit phrase", "Claude usage limit reached", {}, "quota_exhausted"},
      {"full Unicode lower-casing (Kelvin sign)",
       "invalid api \xE2\x84\xAA"
       "ey",
       {},
       "auth_expired"},
      {"invalid API key", "Invalid API Key", {}, "auth_expired"},
      {"expired login",
       "Login expired · Run /login to sign in again, or re-authenticate your Anthropic profile",
       {},
       "auth_expired"},
      {"backreference is refused, not run", "aa", {"(a)\\1"}, "unknown"},
      // A passing limit of the service is not the account's quota, whatever the patterns say.
      {"temporary limit",
       "API Error: Server is temporarily limiting requests (not your usage limit) · Rate limited",
       {"usage limit"},
       "unknown"},
      {"temporary limit in capitals", "SERVER IS TEMPORARILY LIMITING REQUESTS", {}, "unknown"},
      {"sign-in still first", "Server is temporarily limiting requests; invalid api key", {}, "auth_expired"},
  };
  for (const auto& c : cases) EXPECT_STREQ(classify_failure(c.text, c.patterns), c.kind) << c.name;
}

TEST(ClassifyFailure, HostilePatternOnLongTextStaysFast) {
  // 4 << 20 is 4194304 bytes of 'a'. Neither pattern can match, since the text holds no b or c, so
  // the result must be unknown; the test's point is that nested repetition on long text still
  // returns promptly.
  const std::string text(4 << 20, 'a');
  EXPECT_STREQ(classify_failure(text, {"(a+)+$b", "(a|aa)*c"}), "unknown");
}

// Dumped keys come out in alphabetical order. An absent model becomes null, and a cost that is NaN
// or infinite is written as null rather than as a number.
TEST(CliEventJson, FieldsNullsAndKeyOrder) {
  struct Case {
    CliEvent event;
    const char* json;
  } cases[] = {
      {SessionInit{std::nullopt, {}}, R"({"kind":"session_init","model":null,"tools":[]})"},
      {SessionInit{"opus", {"mcp__ws__glob", "Read"}},
       R"({"kind":"session_init","model":"opus","tools":["mcp__ws__glob","Read"]})"},
      {TextDelta{"hi"}, R"({"kind":"text_delta","text":"hi"})"},
      {AssistantText{""}, R"({"kind":"assistant_text","text":""})"},
      {Thinking{}, R"({"kind":"thinking"})"},
      {ToolRequested{"glob"}, R"({"kind":"tool_requested","name":"glob"})"},
      {TurnCompleted{"t1", std::nullopt, 15, 7, 3, 0.25},
       R"({"cached_input_tokens":7,"cost_usd":0.25,"input_tokens":15,"kind":"turn_completed","model":null,"output_tokens":3,"turn_id":"t1"})"},
      {TurnCompleted{"t", "m", 0, 0, 0, std::nan("")},
       R"({"cached_input_tokens":0,"cost_usd":null,"input_tokens":0,"kind":"turn_completed","model":"m","output_tokens":0,"turn_id":"t"})"},
      {TurnCompleted{"t", std::nullopt, 0, 0, 0, INFINITY},
       R"({"cached_input_tokens":0,"cost_usd":null,"input_tokens":0,"kind":"turn_completed","model":null,"output_tokens":0,"turn_id":"t"})"},
      {TurnFailed{"t", "crash", "Tiến trình CLI đã dừng."},
       R"({"error_kind":"crash","kind":"turn_failed","message":"Tiến trình CLI đã dừng.","turn_id":"t"})"},
      {ForbiddenTool{"Bash"}, R"({"kind":"forbidden_tool","name":"Bash"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(to_json(c.event)), c.json);
}

// Besides ASCII blanks, no-break, em, ideographic and line-separator spaces count as space, while
// a non-ASCII letter is kept.
TEST(CharWindows, TrimsUnicodeSpace) {
  EXPECT_EQ(trim_space(" \t\u00A0x y\u3000\n"), "x y");
  EXPECT_EQ(trim_space("\u2003"), "");
  EXPECT_TRUE(is_blank(" \u00A0\u2028"));
  EXPECT_FALSE(is_blank(" é "));
  EXPECT_EQ(trim_space("é"), "é");
}

// Counts are in code points, not bytes. é takes two bytes in UTF-8, so first_chars("héllo", 2)
// returns three bytes. A count beyond the length returns the whole text.
TEST(CharWindows, CountScalarValues) {
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  EXPECT_EQ(last_chars("héllo", 4), "éllo");
  EXPECT_EQ(last_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("", 3), "");
}

// Feeds bytes through a real pipe and collects what the reader yields ("!" marks an oversize line).
std::vector<std::string> read_lines(const std::string& bytes, std::size_t limit) {
  runtime::Runtime rt(2, 1);
  platform::Command cmd;
  cmd.program = "cat";
  cmd.stdin_mode = platform::Stdio::Pipe;
  cmd.stdout_mode = platform::Stdio::Pipe;
  auto child = platform::Child::spawn(rt.executor(), std::move(cmd));
  EXPECT_TRUE(child.ok());
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  // Writing runs on its own thread because the pipe buffer can fill before the reader drains cat's
  // output. Closing stdin afterwards lets cat exit, so the reader reaches end of input and its
  // loop stops.
  std::thread writer([&] {
    boost::asio::write(*in, boost::asio::buffer(bytes));
    in->close();
  });
  auto lines = boost::asio::co_spawn(
                   rt.executor(),
                   [&]() -> boost::asio::awaitable<std::vector<std::string>> {
                     LineReader<platform::Pipe> reader(*out, limit);
                     std::vector<std::string> got;
                     while (auto line = co_await reader.next()) got.push_back(line->oversize ? "!" : line->text);
                     co_return got;
                   },
                   boost::asio::use_future)
                   .get();
  writer.join();
  return lines;
}

TEST(LineReader, SplitsStripsAndDropsOversizeLines) {
  using V = std::vector<std::string>;
  // A CR before LF is stripped, an empty line is kept, and a last line with no newline is still
  // yielded.
  EXPECT_EQ(read_lines("a\r\nb\n\nlast", 100), (V{"a", "b", "", "last"}));
  EXPECT_EQ(read_lines("", 100), V{});
  // With limit 6, a 6-byte line passes, a 7-byte one is marked oversize, and the next line is read
  // normally.
  EXPECT_EQ(read_lines("12345\n123456\n1234567\r\nok", 6), (V{"12345", "123456", "!", "ok"}));
  // The CR of a CRLF ending does not count against the limit: 123456 followed by CR still passes
  // at 6.
  EXPECT_EQ(read_lines("123456\r\n", 6), (V{"123456"}));
  const std::string big(100000, 'x');
  // A 100000-byte line exceeds 99999 and is dropped whole, and the reader resumes cleanly at the
  // next line of exactly 99999 bytes.
  EXPECT_EQ(read_lines(big + "\n" + big.substr(0, 99999) + "\n", 99999), (V{"!", big.substr(0, 99999)}));
}

}  // namespace
}  // namespace pelko::cli
