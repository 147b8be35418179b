/*
 * Tests the error type and its context chain, the PELKO_TRY macro family in plain and coroutine
 * forms, and the JSON helpers: key order, strict objects, NUL bytes, the depth limit, lenient
 * readers and UTF-8 replacement. It also tests base64, hex and UUID ids. The coroutine versions
 * run on an io_context through a future, and each result is checked exactly as the plain
 * function's is.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <regex>
#include <set>

#include "support/encoding.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"
#include "support/try.hpp"

namespace pelko {
namespace {

// Each context() adds an outer layer. text() is the outermost, root() the innermost, and full()
// joins them outermost first with ": ".
TEST(Error, ContextChainReadsOutermostFirst) {
  Error e = Error("connection refused").context("connect relay").context("start session");
  EXPECT_EQ(e.text(), "start session");
  EXPECT_EQ(e.root(), "connection refused");
  EXPECT_EQ(e.full(), "start session: connect relay: connection refused");
}

// A detail attached with with_detail is still found by type after context is added. detail<T>()
// gives null for a type never attached.
TEST(Error, TypedDetailSurvivesContext) {
  struct Rejected {
    int status;
  };
  Error e = Error("ticket refused").with_detail(Rejected{403}).context("ticket");
  ASSERT_NE(e.detail<Rejected>(), nullptr);
  EXPECT_EQ(e.detail<Rejected>()->status, 403);
  EXPECT_EQ(e.detail<int>(), nullptr);
}

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Error(std::string("not a digit: ") + c);
  return c - '0';
}
// A default Status is success.
Status check_even(int n) { return n % 2 == 0 ? Status{} : Status(Error("odd")); }

// Two digits summed, the sum even: each step's failure is the function's.
Result<int> even_sum(const char* text) {
  // On failure the macro returns that error from even_sum and the later steps never run; on
  // success it declares a.
  PELKO_TRY(const int a, parse_digit(text[0]));
  PELKO_TRY(const int b, parse_digit(text[1]));
  // The Status form carries no value, only success or the error.
  PELKO_TRY_STATUS(check_even(a + b));
  return a + b;
}

// These wrap the plain checks as coroutines, so the CO_TRY macros are exercised across co_await.
boost::asio::awaitable<Result<int>> digit_later(char c) { co_return parse_digit(c); }
boost::asio::awaitable<Status> even_later(int n) { co_return check_even(n); }
// text is taken by value so the coroutine frame owns a copy rather than the caller's pointer.
boost::asio::awaitable<Result<int>> even_sum_later(std::string text) {
  PELKO_CO_TRY(const int a, co_await digit_later(text[0]));
  PELKO_CO_TRY(const int b, co_await digit_later(text[1]));
  PELKO_CO_TRY_STATUS(co_await even_later(a + b));
  co_return a + b;
}

TEST(Error, TryReturnsTheFirstFailure) {
  struct Case {
    const char* text;
    int sum;  // -1: fails
    const char* error;
  } cases[] = {{"13", 4, ""}, {"x3", -1, "not a digit: x"}, {"1y", -1, "not a digit: y"}, {"12", -1, "odd"}};
  boost::asio::io_context io;
  for (const auto& c : cases) {
    auto later = boost::asio::co_spawn(io, even_sum_later(c.text), boost::asio::use_future);
    // run() returns once the context has no work left, leaving it stopped; restart() is needed
    // before it can run the next case.
    io.restart();
    io.run();
    // The plain result and the coroutine result must match the same expectation.
    for (const Result<int>& r : {even_sum(c.text), later.get()}) {
      if (c.sum < 0) {
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().text(), c.error);
      } else {
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(*r, c.sum);
      }
    }
  }
}

// The same with each step naming itself on the way up; the context text is made only when the step fails.
int g_contexts_made = 0;
std::string step_name(const char* name) {
  ++g_contexts_made;
  return name;
}
Result<int> even_sum_named(const char* text) {
  // The third argument is evaluated only when the step fails.
  PELKO_TRY_CONTEXT(const int a, parse_digit(text[0]), step_name("first digit"));
  PELKO_TRY_CONTEXT(const int b, parse_digit(text[1]), step_name("second digit"));
  PELKO_TRY_STATUS_CONTEXT(check_even(a + b), step_name("sum"));
  return a + b;
}
boost::asio::awaitable<Result<int>> even_sum_named_later(std::string text) {
  PELKO_CO_TRY_CONTEXT(const int a, co_await digit_later(text[0]), step_name("first digit"));
  PELKO_CO_TRY_CONTEXT(const int b, co_await digit_later(text[1]), step_name("second digit"));
  PELKO_CO_TRY_STATUS_CONTEXT(co_await even_later(a + b), step_name("sum"));
  co_return a + b;
}
struct Odd {
  int sum;
};
Status check_even_typed(int n) { return n % 2 == 0 ? Status{} : Status(Error("odd").with_detail(Odd{n})); }
Status typed_step(int n) {
  // The context is built from an expression, here a temporary string.
  PELKO_TRY_STATUS_CONTEXT(check_even_typed(n), "check " + std::to_string(n));
  return {};
}

TEST(Error, TryWithContextWrapsTheFirstFailure) {
  struct Case {
    const char* text;
    int sum;  // -1: fails
    const char* full;
    const char* root;
  } cases[] = {
      {"13", 4, "", ""},
      {"x3", -1, "first digit: not a digit: x", "not a digit: x"},
      {"1y", -1, "second digit: not a digit: y", "not a digit: y"},
      {"12", -1, "sum: odd", "odd"},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    g_contexts_made = 0;
    auto later = boost::asio::co_spawn(io, even_sum_named_later(c.text), boost::asio::use_future);
    io.restart();
    io.run();
    for (const Result<int>& r : {even_sum_named(c.text), later.get()}) {
      if (c.sum < 0) {
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().full(), c.full);
        EXPECT_EQ(r.error().root(), c.root);
        // Two links: the failing step's error and the one context added on the way up.
        EXPECT_EQ(r.error().chain().size(), 2u);
      } else {
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(*r, c.sum);
      }
    }
    // Each failed case builds exactly one context in each of its two runs, so the count is 2.
    EXPECT_EQ(g_contexts_made, c.sum < 0 ? 2 : 0) << c.text;  // one per failed run, none on success
  }
  // A typed detail passes through the added context.
  auto typed = typed_step(3);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().full(), "check 3: odd");
  ASSERT_NE(typed.error().detail<Odd>(), nullptr);
  EXPECT_EQ(typed.error().detail<Odd>()->sum, 3);
  EXPECT_TRUE(typed_step(4).ok());
}

TEST(Json, GenericObjectsSortKeysByBytesTypedRecordsKeepFieldOrder) {
  Json generic;
  generic["zeta"] = 1;
  generic["Alpha"] = 2;
  generic["alpha"] = 3;
  generic["\xc3\xa9"] = 4;  // non-ASCII sorts after ASCII
  // Keys sort by byte value: 'A' (0x41) comes before 'a' (0x61), and the lead byte 0xC3 comes
  // after every ASCII byte.
  EXPECT_EQ(json::dump(generic), R"({"Alpha":2,"alpha":3,"zeta":1,"é":4})");

  OrderedJson record;
  record["id"] = "u1";
  record["email"] = "a@b";
  record["displayName"] = "A";
  // OrderedJson writes keys in the order they were set.
  EXPECT_EQ(json::dump(record), R"({"id":"u1","email":"a@b","displayName":"A"})");
}

TEST(Json, StrictObjectParsing) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  } cases[] = {
      {"plain", R"({"a":1,"b":{"c":2}})", true},
      {"duplicate top", R"({"a":1,"a":2})", false},
      {"duplicate nested", R"({"a":{"x":1,"x":1}})", false},
      {"same key in sibling objects", R"({"a":{"x":1},"b":{"x":1}})", true},
      {"trailing text", R"({"a":1} x)", false},
      {"array", R"([1,2])", false},
      {"empty", "", false},
  };
  // A duplicate key at any depth, trailing text, a non-object top level or an empty text is
  // refused. The same key in separate objects is allowed.
  for (const auto& c : cases) EXPECT_EQ(json::parse_strict_object(c.text).ok(), c.ok) << c.name;
}

// A NUL ends nothing: what follows it is trailing text, and a NUL anywhere else is not JSON either. Every reader,
// small and large texts (which take another tokeniser), padded and not.
TEST(Json, ANulByteIsNeverTheEndOfTheText) {
  using namespace std::string_literals;
  const std::string ping = R"({"type":"ping"})";
  // The 5000-byte pad makes this a large text, so it goes through the other tokeniser.
  const std::string large = R"({"pad":")" + std::string(5000, 'p') + R"(","type":"ping"})";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"NUL then text", ping + "\0{\"type\":\"other\"}"s},
      {"NUL then garbage", ping + "\0garbage"s},
      {"NUL alone after the value", ping + "\0"s},
      {"NUL then white space", ping + "\0  "s},
      {"NUL inside a string", "{\"type\":\"pi\0ng\"}"s},
      {"NUL before the value", "\0"s + ping},
      {"large: NUL then text", large + "\0{}"s},
      {"large: NUL in white space", std::string(5000, ' ') + ping + "\0x"s},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(json::parse(c.text).ok()) << c.name;
    EXPECT_FALSE(json::parse_strict_object(c.text).ok()) << c.name;
    std::string padded = c.text + std::string(json::kPadding, '\0');
    // kPadding NUL bytes sit after the view and are not part of the text, but a NUL inside it must
    // still be refused.
    EXPECT_FALSE(json::parse_padded(std::string_view(padded).substr(0, c.text.size())).ok()) << c.name;
  }
  // The same texts without the NUL still read.
  EXPECT_TRUE(json::parse_strict_object(ping).ok());
  EXPECT_TRUE(json::parse(large).ok());
}

TEST(Json, NestingBeyondTheLimitIsNotJson) {
  const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Nests depth objects, each holding the next under key "a".
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  // Exactly kMaxDepth levels read and one more is refused, for every reader and both container
  // kinds.
  EXPECT_TRUE(json::parse(arrays(json::kMaxDepth)).ok());
  EXPECT_TRUE(json::parse(objects(json::kMaxDepth)).ok());
  EXPECT_TRUE(json::parse_strict_object(objects(json::kMaxDepth)).ok());
  EXPECT_FALSE(json::parse(arrays(json::kMaxDepth + 1)).ok());
  EXPECT_FALSE(json::parse(objects(json::kMaxDepth + 1)).ok());
  EXPECT_FALSE(json::parse_strict_object(objects(json::kMaxDepth + 1)).ok());
  // The 200 KB value that would overflow the stack of whatever serialised it.
  EXPECT_FALSE(json::parse(arrays(100000)).ok());
  EXPECT_FALSE(json::parse_strict_object("{\"a\":" + arrays(100000) + "}").ok());
  // Unclosed brackets past the limit are refused as well.
  EXPECT_FALSE(json::parse(std::string(100000, '[')).ok());
  // A value that reads is written back byte for byte.
  EXPECT_EQ(json::dump(*json::parse("[[1],{\"b\":[2]}]")), "[[1],{\"b\":[2]}]");

  // Large texts take another tokeniser; the limit and its error stay the same. Leading white space makes them large.
  const std::string deep = "invalid JSON: nested too deep", bad = "invalid JSON";
  struct Case {
    std::string text;
    std::string error;  // empty when the text reads
  } cases[] = {
      {arrays(json::kMaxDepth), ""},
      {objects(json::kMaxDepth), ""},
      {arrays(json::kMaxDepth + 1), deep},
      {objects(json::kMaxDepth + 1), deep},
      {arrays(2000), deep},
      {"[" + arrays(json::kMaxDepth) + "," + objects(json::kMaxDepth) + "]", deep},
      {std::string(json::kMaxDepth + 1, '[') + "x", deep},  // too deep before the syntax error
      {std::string(10, '[') + "x" + arrays(json::kMaxDepth + 1), bad},
  };
  for (const auto& c : cases) {
    auto r = json::parse(std::string(5000, ' ') + c.text);
    ASSERT_EQ(r.ok(), c.error.empty()) << c.text.size();
    if (r.ok()) {
      // dump drops the 5000 spaces, so the output equals the case text.
      EXPECT_EQ(json::dump(*r), c.text);
    } else {
      EXPECT_EQ(r.error().text(), c.error) << c.text.size();
    }
  }
}

// str gives "" for a missing key, a value that is not a string, or a container that is not an
// object. boolean gives false for a non-boolean, and opt_u64 gives nothing for a negative number.
TEST(Json, LenientReadersTreatMissingOrMistypedAsEmpty) {
  const Json obj = Json::parse(R"({"s":"x","n":5,"b":true,"neg":-1})");
  EXPECT_EQ(json::str(obj, "s"), "x");
  EXPECT_EQ(json::str(obj, "n"), "");
  EXPECT_EQ(json::str(obj, "missing"), "");
  EXPECT_TRUE(json::boolean(obj, "b"));
  EXPECT_FALSE(json::boolean(obj, "s"));
  EXPECT_EQ(json::opt_u64(obj, "n"), 5u);
  EXPECT_FALSE(json::opt_u64(obj, "neg"));
  EXPECT_EQ(json::str(Json::array(), "s"), "");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  Json v = std::string(
      "a\xff"
      "b");
  // The invalid byte is written as the replacement character rather than raising an error.
  EXPECT_EQ(json::dump(v),
            "\"a\xef\xbf\xbd"
            "b\"");
}

TEST(Base64, RoundTripAndStrictDecoding) {
  // Lengths 0 to 6 cover all three padding endings, and the last input holds a NUL and a high
  // byte.
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(encoding::base64_decode(encoding::base64_encode(s)).value(), encoding::Bytes(s.begin(), s.end()));
  EXPECT_EQ(encoding::base64_encode(std::string("foobar")), "Zm9vYmFy");

  struct Case {
    const char* name;
    const char* text;
  } bad[] = {
      {"no padding", "Zm9"},
      {"whitespace", "Zm9v YmFy"},
      {"newline", "Zm9v\nYmFy"},
      {"padding inside", "Zm==YmFy"},
      {"three pads", "Z==="},
      {"url alphabet", "Zm9-YmFy"},
      {"non-zero trailing bits", "Zm9=" /* canonical is Zm8= */},
      {"pad then char", "Zm=v"},
  };
  // Decoding requires the standard alphabet, full padding, no white space, and zero bits after the
  // last character.
  for (const auto& c : bad) EXPECT_FALSE(encoding::base64_decode(c.text).ok()) << c.name;
}

TEST(Hex, RoundTripAndErrors) {
  EXPECT_EQ(encoding::hex_encode(std::string("\x01\xab\xff", 3)), "01abff");
  // hex_encode writes lower case, and hex_decode accepts either case.
  EXPECT_EQ(encoding::hex_decode("01ABff").value(), (encoding::Bytes{0x01, 0xab, 0xff}));
  // An odd number of digits or a non-hex digit is refused.
  EXPECT_FALSE(encoding::hex_decode("abc").ok());
  EXPECT_FALSE(encoding::hex_decode("zz").ok());
}

TEST(Uuid, VersionsAndVariant) {
  // The patterns pin the version digit (4 or 7) and the variant digit (8, 9, a or b).
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::regex v7("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto a = ids::uuid_v4();
    EXPECT_TRUE(std::regex_match(a, v4)) << a;
    // All 200 version 4 ids must be distinct.
    EXPECT_TRUE(seen.insert(a).second);
    EXPECT_TRUE(std::regex_match(ids::uuid_v7(), v7));
  }
  // Version 7 orders by time.
  EXPECT_LT(ids::uuid_v7_at(1000), ids::uuid_v7_at(1001));
  // The timestamp given fills the first 12 hex digits, with a dash after the first 8.
  EXPECT_EQ(ids::uuid_v7_at(0x0123456789ab).substr(0, 13), "01234567-89ab");
}

}  // namespace
}  // namespace pelko
