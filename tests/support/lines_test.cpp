/*
 * Tests two line splitters: for_each_line, which splits a whole text on '\n', and LineSplitter,
 * which takes a stream in pieces through next() and is drained by finish(). The split helper feeds
 * the pieces and records each line as text, marking oversize lines and lines that continue. Each
 * streaming case is checked whole, cut in two at every position, and fed one byte at a time, so
 * any state carried across pieces must give the same lines.
 */
#include "support/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelko {
namespace {

// Only '\n' splits. An empty text is one empty line, a trailing '\n' adds an empty last line, and
// '\r' and NUL stay in the text.
TEST(Lines, SplitByTheTable) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"one", {"one"}},
      {"one\n", {"one", ""}},
      {"one\ntwo", {"one", "two"}},
      {"\n\n", {"", "", ""}},
      {"a\r\nb\r", {"a\r", "b\r"}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for_each_line(c.text, [&](std::string_view line) { got.emplace_back(line); });
    EXPECT_EQ(got, c.expected) << testing::PrintToString(c.text);
  }
}

// What a splitter hands out for `stream` fed in the given pieces; "!" stands for an oversize line, a "+" after a
// piece marks one that the line goes on after.
std::vector<std::string> split(LineRules rules, const std::vector<std::string_view>& pieces) {
  LineSplitter lines(rules);
  std::vector<std::string> got;
  // Oversize lines become "!" and continued pieces get "+", so a result compares as plain strings.
  const auto keep = [&](const LineView& line) {
    got.push_back(line.oversize ? "!" : std::string(line.text) + (line.more ? "+" : ""));
  };
  // next() is called again until it yields nothing, because one piece may end several lines.
  for (auto piece : pieces)
    while (auto line = lines.next(piece)) keep(*line);
  while (auto line = lines.finish()) keep(*line);
  return got;
}

// Unlike for_each_line, a final '\n' adds no empty line, and "\r\n" or a '\r' at the end of the
// stream ends a line. A '\r' elsewhere stays: "a\rb\r\r\n" keeps "a\rb\r".
TEST(LineSplitter, SameLinesWhereverTheStreamIsCut) {
  using V = std::vector<std::string>;
  // No limit on line length.
  const LineRules no_limit{};
  // Limit of 6 bytes; longer lines come out as one oversize marker.
  const LineRules drop6{6};
  // Limit of 6 bytes, longer lines cut into pieces. With "1234567890123\n" this gives "123456",
  // "789012" and then "3".
  const LineRules pieces6{6, LongLines::pieces, false};
  // With "12345" + e the sixth and seventh bytes are one character, so the first piece stops at 5
  // bytes. "1234" + e fills exactly 6.
  const std::string e = "\xC3\xA9";  // "é", two bytes
  struct Case {
    LineRules rules;
    std::string stream;
    V expected;
  };
  const std::vector<Case> cases = {
      {no_limit, "", {}},
      {no_limit, "\n", {""}},
      {no_limit, "a\r\nb\n\nlast", {"a", "b", "", "last"}},
      {no_limit, "a\rb\r\r\n", {"a\rb\r"}},
      {no_limit, "ends\n", {"ends"}},
      {no_limit, "cr at the end\r", {"cr at the end"}},
      {no_limit, "\r", {""}},
      {no_limit, std::string("nul\0inside\n", 11), {std::string("nul\0inside", 10)}},
      // Over the limit: dropped, the "\r" of a "\r\n" not counted.
      {drop6, "12345\n123456\n1234567\r\nok", {"12345", "123456", "!", "ok"}},
      {drop6, "123456\r\n", {"123456"}},
      {drop6, "1234567", {"!"}},
      {drop6, "123456\r", {"123456"}},
      {drop6, "12345678901234567890\nafter\n", {"!", "after"}},
      // Over the limit: pieces of at most the limit, never inside a character; a final "\r" kept.
      {pieces6, "123456\r\n", {"123456"}},
      {pieces6, "1234567\n", {"123456+", "7"}},
      {pieces6, "123456\r\r\n", {"123456+", "\r"}},
      {pieces6, "1234567890123\n", {"123456+", "789012+", "3"}},
      {pieces6, "1234567890123", {"123456+", "789012+", "3"}},
      {pieces6, "12345" + e + "x\n", {"12345+", e + "x"}},
      {pieces6, "1234" + e + e + "\n", {"1234" + e + "+", e}},
      {pieces6, "tail\r", {"tail\r"}},
      {pieces6, "123456\r", {"123456+", "\r"}},
      {pieces6, "\n\n", {"", ""}},
  };
  for (const auto& c : cases) {
    const std::string_view s = c.stream;
    EXPECT_EQ(split(c.rules, {s}), c.expected) << testing::PrintToString(c.stream);
    // cut runs up to s.size() inclusive, so an empty first piece and an empty last piece are both
    // tried.
    for (std::size_t cut = 0; cut <= s.size(); ++cut)
      EXPECT_EQ(split(c.rules, {s.substr(0, cut), s.substr(cut)}), c.expected)
          << testing::PrintToString(c.stream) << " cut at " << cut;
    std::vector<std::string_view> bytes;
    // A byte at a time splits "\r\n" and each two-byte character across calls.
    for (std::size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
    EXPECT_EQ(split(c.rules, bytes), c.expected) << testing::PrintToString(c.stream) << " a byte at a time";
  }
}

// 1000 chunks of 8192 'x' with no newline make one line of 8,192,000 bytes against a limit of
// 1000. No handed line may exceed the limit, so the splitter cannot be holding the whole line.
TEST(LineSplitter, LongLinesKeepMemoryWithinTheLimit) {
  const std::string chunk(8192, 'x');
  for (const auto long_lines : {LongLines::drop, LongLines::pieces}) {
    LineSplitter lines(LineRules{1000, long_lines});
    std::size_t handed = 0, count = 0;
    for (int i = 0; i < 1000; ++i) {
      std::string_view piece = chunk;
      while (auto line = lines.next(piece)) {
        EXPECT_LE(line->text.size(), 1000u);
        handed += line->text.size();
        ++count;
      }
    }
    // The newline ends the long line; in drop mode that is when its oversize marker comes out.
    std::string_view end = "\n";
    while (auto line = lines.next(end)) handed += line->text.size(), ++count;
    if (long_lines == LongLines::drop) {
      // The marker carries no text, hence 0 bytes handed.
      EXPECT_EQ(count, 1u);  // one oversize line
      EXPECT_EQ(handed, 0u);
    } else {
      EXPECT_EQ(handed, 8192u * 1000);  // nothing lost
    }
  }
}

}  // namespace
}  // namespace pelko
