/*
 * Table tests for the pure helpers of git/changes. They cover splitting NUL-separated porcelain v1
 * status bytes into staged and working-tree lists, rewriting paths relative to a subfolder prefix,
 * splitting unit-separated log lines, and the JSON and line helpers. Each case feeds literal bytes
 * and compares whole results, so no git process runs.
 */
#include "git/changes.hpp"

#include <gtest/gtest.h>

using namespace std::string_literals;
using pelko::git::FileChange;

namespace {

// One porcelain input and the two lists expected from it. The bytes are built with the s suffix so
// that embedded NULs stay inside the string.
struct PorcelainCase {
  const char* name;
  std::string bytes;
  std::vector<FileChange> staged;
  std::vector<FileChange> changes;
};

TEST(GitChanges, ParsePorcelainTable) {
  const std::vector<PorcelainCase> cases = {
      {"empty", "", {}, {}},
      {"modified in both", "MM a.txt\0"s, {{"M", "a.txt"}}, {{"M", "a.txt"}}},
      {"untracked is U", "?? new.txt\0"s, {}, {{"U", "new.txt"}}},
      {"ignored dropped", "!! build/\0"s, {}, {}},
      {"staged rename skips old path", "R  new name.txt\0old name.txt\0"s, {{"R", "new name.txt"}}, {}},
      {"worktree rename skips old path", " R beta.txt\0ab cd.txt\0"s, {}, {{"R", "beta.txt"}}},
      {"copy then more", "C  b\0a\0 D gone\0"s, {{"C", "b"}}, {{"D", "gone"}}},
      {"unmerged in both", "UU conflict.c\0"s, {{"U", "conflict.c"}}, {{"U", "conflict.c"}}},
      {"short and malformed records skipped", "M a\0MMxfoo\0 M ok\0"s, {}, {{"M", "ok"}}},
      {"unterminated tail ignored", " M a\0 M b"s, {}, {{"M", "a"}}},
      {"rename at end without old path", "R  x\0"s, {{"R", "x"}}, {}},
      {"newline in name", "A  two\nlines\0"s, {{"A", "two\nlines"}}, {}},
      {"invalid utf-8 replaced", "?? a\xff.txt\0"s, {}, {{"U", "a\xEF\xBF\xBD.txt"}}},
      {"high status byte", "\xC0  x\0"s, {{"\xC3\x80", "x"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = pelko::git::parse_porcelain(c.bytes);
    EXPECT_EQ(got.staged, c.staged);
    EXPECT_EQ(got.changes, c.changes);
  }
}

TEST(GitChanges, RelativeToPrefix) {
  std::vector<FileChange> list = {{"M", "sub/a.txt"}, {"M", "other/b.txt"}, {"U", "sub/d/c.txt"}, {"M", "sub"}};
  // Entries outside the prefix are dropped, and so is plain "sub", because the prefix carries the
  // trailing slash. An empty prefix leaves the list as it was.
  pelko::git::relative_to(list, "sub/");
  EXPECT_EQ(list, (std::vector<FileChange>{{"M", "a.txt"}, {"U", "d/c.txt"}}));
  std::vector<FileChange> same = {{"M", "a"}};
  pelko::git::relative_to(same, "");
  EXPECT_EQ(same, (std::vector<FileChange>{{"M", "a"}}));
}

TEST(GitChanges, ParseLogLine) {
  // Fields split on the 0x1f separator and a tab stays inside the message. Four fields are
  // rejected, and with more than five the remainder, separators included, becomes the last field.
  const auto c = pelko::git::parse_log_line(
      "h1\x1fh\x1fsubject\twith tab\x1f"
      "Ann\x1f"
      "2 days ago");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->hash, "h1");
  EXPECT_EQ(c->short_hash, "h");
  EXPECT_EQ(c->message, "subject\twith tab");
  EXPECT_EQ(c->author, "Ann");
  EXPECT_EQ(c->at, "2 days ago");
  EXPECT_FALSE(
      pelko::git::parse_log_line("a\x1f"
                                 "b\x1f"
                                 "c\x1f"
                                 "d"));
  EXPECT_FALSE(pelko::git::parse_log_line(""));
  const auto extra = pelko::git::parse_log_line(
      "a\x1f"
      "b\x1f"
      "c\x1f"
      "d\x1f"
      "e\x1f"
      "f");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->at,
            "e\x1f"
            "f");
}

TEST(GitChanges, JsonAndLines) {
  // The expected JSON lists path before status in each entry.
  EXPECT_EQ(pelko::json::dump(pelko::git::file_changes_json({{"M", "a"}, {"U", "b"}})),
            R"([{"path":"a","status":"M"},{"path":"b","status":"U"}])");
  EXPECT_EQ(pelko::json::dump(pelko::git::file_changes_json({})), "[]");
  // Lines are trimmed of spaces, tabs and the carriage return, and blank ones are dropped.
  EXPECT_EQ(pelko::git::nonempty_lines("  main \n\n\tfeat\r\n  \n"), (std::vector<std::string>{"main", "feat"}));
  EXPECT_TRUE(pelko::git::nonempty_lines("").empty());
}

}  // namespace
