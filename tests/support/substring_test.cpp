/*
 * Tests Finder, a substring search with an optional ASCII case-insensitive mode and a start
 * offset, against fixed expectations and against std::string::find. It also checks count_byte and
 * is_ascii against plain counts. Lengths are chosen around sixteen-byte blocks, so block edges and
 * the leftover tail are both reached.
 */
#include "support/substring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace pelko::substring {
namespace {

constexpr auto npos = Finder::npos;

// long_hay places "needle" at 15, across the first 16-byte block edge, and "NEEDLE" at 15+6+20 =
// 41. It is 56 bytes long in all.
TEST(Substring, FindByTheTable) {
  // Haystacks longer than one sixteen-byte step put occurrences at block edges and in the scalar tail.
  const std::string long_hay = std::string(15, '.') + "needle" + std::string(20, '.') + "NEEDLE" + std::string(9, '.');
  struct Case {
    const char* name;
    std::string hay, needle;
    bool nocase;
    std::size_t from, expected;
  };
  // "from skips earlier ones" starts at 1, past the match at 0, so the next match is at 4. "nocase
  // finds either case" starts at 16, past "needle" at 15, and finds "NEEDLE" at 41. '@' and '`'
  // differ by 32, just as upper and lower case letters do, so case folding must be limited to
  // letters. Bytes above ASCII are not folded, so "\xC3\x89" matches only at 9, not at 3.
  const Case cases[] = {
      {"at the start", "foo bar", "foo", false, 0, 0},
      {"at the very end", "xx foo", "foo", false, 0, 3},
      {"absent", "fo fo", "foo", false, 0, npos},
      {"needle longer than hay", "fo", "foo", false, 0, npos},
      {"one byte", "abcabc", "c", false, 0, 2},
      {"from skips earlier ones", "foo foo", "foo", false, 1, 4},
      {"from past the end", "foo", "foo", false, 4, npos},
      {"across a block edge", long_hay, "needle", false, 0, 15},
      {"exact skips other case", long_hay, "NEEDLE", false, 0, 41},
      {"nocase finds either case", long_hay, "needle", true, 16, 41},
      {"nocase given upper case", "x Foo", "FOO", true, 0, 2},
      {"nocase leaves symbols exact", "[a] {a}", "{a}", true, 0, 4},
      {"nocase: @ is not a backquote", "`x", "@x", true, 0, npos},
      {"repeated prefix", "aaaaaaaaaaaaaaaaaaaaaaab", "aaab", false, 0, 20},
      {"bytes above ASCII", "caf\xC3\xA9 CAF\xC3\x89", "\xC3\x89", true, 0, 9},
      {"zero bytes", std::string("a\0b\0c", 5), std::string("\0c", 2), false, 0, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(Finder(c.needle, c.nocase).find(c.hay, c.from), c.expected) << c.name;
}

TEST(Substring, AgreesWithAPlainSearchOnRandomText) {
  std::mt19937 rng(7);
  // '[' and '{' differ by 32, like 'A' and 'a', so random needles test that symbols are not
  // folded.
  const std::string alphabet = "abAB_ \n\r{[";
  auto random_text = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  // Folds only A to Z, the same rule the case-insensitive Finder must keep.
  auto lower = [](std::string s) {
    for (auto& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    const std::string hay = random_text(rng() % 90);
    const std::string needle = random_text(1 + rng() % 4);
    const bool nocase = round % 2 == 1;
    // from ranges up to hay.size()+1, so a start past the end is covered, where std::string::find
    // gives npos.
    const std::size_t from = rng() % (hay.size() + 2);
    const std::size_t expected = nocase ? lower(hay).find(lower(needle), from) : hay.find(needle, from);
    EXPECT_EQ(Finder(needle, nocase).find(hay, from), expected) << "round " << round;
  }
}

// Counted sixteen bytes at a time into byte-wide counters: texts of every length around a block and around the
// 255 blocks after which the counters are summed, sparse and dense, including a text that is all the byte.
TEST(Substring, CountByteAgreesWithAPlainCount) {
  std::mt19937 rng(11);
  // 4080 is 255 blocks of 16, the most a byte-wide counter holds before it must be summed. 4079
  // and 4081 sit one byte either side, and 9000 crosses that point twice.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4079u, 4080u, 4081u, 9000u}) {
    for (const char* alphabet : {"ab\n", "abcdefghijklmnopqrstuvwxyz\n", "\n"}) {
      std::string text;
      for (std::size_t i = 0; i < n; ++i) text += alphabet[rng() % std::strlen(alphabet)];
      const auto expected = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
      EXPECT_EQ(count_byte(text, '\n'), expected) << n << " " << alphabet;
      // Starting at n / 3 moves the text off the alignment of its first byte.
      EXPECT_EQ(count_byte(std::string_view(text).substr(n / 3), '\n'),
                static_cast<std::size_t>(std::count(text.begin() + n / 3, text.end(), '\n')))
          << n;
    }
  }
  // 301 matches run the counters past 255 within a text of 18 full blocks plus 13 bytes, and use a
  // byte with its high bit set.
  EXPECT_EQ(count_byte(std::string(300, '\xFF') + "\xFF", '\xFF'), 301u);
}

TEST(Substring, IsAscii) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii(std::string(100, 'a')));
  // The high byte sits at 40, 0 and 33: in the tail after two blocks, at the very start, and just
  // past two blocks.
  EXPECT_FALSE(is_ascii(std::string(40, 'a') + "\xC3\xA9"));
  EXPECT_FALSE(is_ascii("\x80" + std::string(40, 'a')));
  EXPECT_FALSE(is_ascii(std::string(33, 'a') + "\xFF"));
}

}  // namespace
}  // namespace pelko::substring
