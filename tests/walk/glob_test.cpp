#include "walk/glob.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace pelko::walk {
namespace {

// One row of the table: a label printed on failure, the pattern, the path tried, and whether the
// pattern should match that whole path.
struct GlobCase {
  const char* name;
  const char* pattern;
  const char* path;
  bool expected;
};

TEST(Glob, MatchesWholePathsByTheTable) {
  const GlobCase cases[] = {
      {"star crosses slash", "*.rs", "src/main.rs", true},
      {"star plain", "*.rs", "main.rs", true},
      {"star other ext", "*.rs", "main.rsx", false},
      {"doublestar prefix none", "**/.env", ".env", true},
      {"doublestar prefix deep", "**/.env", "a/b/.env", true},
      {"doublestar prefix suffix text", "**/.env", "a/b/x.env", false},
      {"doublestar suffix below", "**/secrets/**", "secrets/k", true},
      {"doublestar suffix deep", "**/secrets/**", "a/secrets/b/k", true},
      {"doublestar suffix not folder itself", "**/secrets/**", "secrets", false},
      {"doublestar middle none", "a/**/b", "a/b", true},
      {"doublestar middle many", "a/**/b", "a/x/y/b", true},
      {"doublestar middle wrong", "a/**/b", "a/xb", false},
      {"doublestar inside component is star", "a**b", "a/x/b", true},
      {"question one char", "a?c", "abc", true},
      {"question slash", "a?c", "a/c", true},
      {"question needs one", "a?c", "ac", false},
      {"class", "[abc].txt", "b.txt", true},
      {"class miss", "[abc].txt", "d.txt", false},
      {"class range", "file[0-9]", "file7", true},
      {"class bang negation", "[!a]x", "bx", true},
      {"class bang negation miss", "[!a]x", "ax", false},
      {"class caret negation", "[^a]x", "ax", false},
      {"class leading bracket literal", "[]]", "]", true},
      {"class unicode", "[éa]", "é", true},
      {"braces", "*.{js,ts}", "x/y.ts", true},
      {"braces miss", "*.{js,ts}", "y.rs", false},
      {"braces nested", "{a,{b,c}}.x", "c.x", true},
      {"braces empty alternative", "a{,b}", "a", true},
      {"backslash literal", "a\\b", "a\\b", true},
      {"backslash not escape", "a\\*", "a\\zz", true},
      {"case sensitive", "*.PEM", "x.pem", false},
      {"regex metachar literal", "a+b(c).txt", "a+b(c).txt", true},
      {"dot literal", "a.b", "axb", false},
      {"exact", "src/main.rs", "src/main.rs", true},
      {"exact miss", "src/main.rs", "src/main.rs2", false},
      {"everything", "**", "a/b/c", true},
      {"prefix then star", "**/id_rsa*", "home/id_rsa.pub", true},
      {"newline in name", "a*", "a\nb", true},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.pattern);
    // ASSERT ends the test at the first pattern that fails to compile, so the rows after it go
    // unchecked.
    ASSERT_TRUE(g.ok()) << c.name << ": " << g.error().full();
    EXPECT_EQ(g->matches(c.path), c.expected) << c.name;
  }
}

TEST(Glob, RefusesMalformedPatterns) {
  // Compile must fail on an unclosed class or brace, a stray '}', a reversed range and a brace
  // holding an unclosed class. It must succeed on an empty pattern and on a comma outside braces.
  for (const char* bad : {"[abc", "a{b,c", "a}b", "[z-a]", "{a,[b}"}) {
    EXPECT_FALSE(Glob::compile(bad).ok()) << bad;
  }
  EXPECT_TRUE(Glob::compile("").ok());
  EXPECT_TRUE(Glob::compile("a,b").ok());
}

TEST(Glob, PathologicalPatternFinishesAtOnce) {
  std::string pattern;
  // Forty "*a" followed by "*b" can never match 5000 'a's. A matcher that tried every split of the
  // stars would take exponential time, and the two-second bound catches it.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  std::string path(5000, 'a');
  auto g = Glob::compile(pattern);
  ASSERT_TRUE(g.ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(g->matches(path));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(GlobSet, MatchesAnyAndReportsRejected) {
  std::vector<std::string> rejected;
  // The bad pattern is left out of the set, so size is 2, and its text comes back in `rejected`.
  auto set = GlobSet::build({"**/.env", "[bad", "**/*.pem"}, &rejected);
  EXPECT_EQ(set.size(), 2u);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0], "[bad");
  EXPECT_TRUE(set.matches("config/.env"));
  EXPECT_TRUE(set.matches("server.pem"));
  EXPECT_FALSE(set.matches("server.pem.txt"));
  // A default-built set holds no patterns and matches nothing.
  EXPECT_FALSE(GlobSet().matches("x"));
}

}  // namespace
}  // namespace pelko::walk
