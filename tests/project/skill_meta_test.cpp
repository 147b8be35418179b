/*
 * Checks parse_skill_meta, which reads name and description from a front-matter block between ---
 * lines. Otherwise it takes the description from the first body line, with heading marks stripped
 * and cut to 140 bytes. The file also checks unquote and skill_slug.
 */
#include "project/skill_meta.hpp"

#include <gtest/gtest.h>

#include <optional>

using pelko::project::parse_skill_meta;

namespace {

// An empty optional means the field was not found.
struct MetaCase {
  const char* name;
  std::string text;
  std::optional<std::string> meta_name;
  std::optional<std::string> description;
  std::string body;
};

// With no closing ---, the whole text stays body and the fallback skips the opening dashes, giving
// "name: x". "name:" with no value and "n:x" set nothing.
TEST(SkillMeta, ParseTable) {
  const std::string long_line(200, 'x');
  const std::vector<MetaCase> cases = {
      {"plain front matter", "---\nname: review\ndescription: Reviews code\n---\n# Body\ntext\n", "review",
       "Reviews code", "# Body\ntext"},
      {"windows line endings", "---\r\nname: review\r\ndescription: \"Quoted\"\r\n---\r\nBody\r\n", "review", "Quoted",
       "Body"},
      {"closing at end of text", "---\nname: x1\n---", "x1", std::nullopt, ""},
      {"unclosed block", "---\nname: x\nFirst line\n", std::nullopt, "name: x", "---\nname: x\nFirst line"},
      {"no front matter heading fallback", "\n## Title here\nmore", std::nullopt, "Title here", "## Title here\nmore"},
      {"empty quotes ignored", "---\nname: \"\"\ndescription: ''\n---\nLine", std::nullopt, "Line", "Line"},
      {"mismatched quotes kept", "---\nname: 'abc\"\n---\n", "'abc\"", std::nullopt, ""},
      {"later value wins, short lines skipped", "---\nname: a1\nname: b2\nname:\nn:x\n---\nz", "b2", "z", "z"},
      {"keys are case sensitive", "---\nName: a\nDescription: b\n---\nc", std::nullopt, "c", "c"},
      {"byte order mark", "\xEF\xBB\xBF---\nname: bom\n---\nx", "bom", "x", "x"},
      {"fallback cut at 140", long_line, std::nullopt, std::string(140, 'x'), long_line},
      {"description from block not cut", "---\ndescription: " + long_line + "\n---\n", std::nullopt, long_line, ""},
      {"dash lines skipped in fallback", "# \n---x\n  ## real", std::nullopt, "real", "# \n---x\n  ## real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = parse_skill_meta(c.text);
    EXPECT_EQ(m.name, c.meta_name);
    EXPECT_EQ(m.description, c.description);
    EXPECT_EQ(m.body, c.body);
  }
}

// unquote trims spaces and strips one matching quote pair only. skill_slug lowers ASCII, joins
// whitespace runs with one hyphen and keeps ':' and '_'. It drops other punctuation and every
// non-ASCII letter, then trims hyphens at both ends.
TEST(SkillMeta, UnquoteAndSlug) {
  using pelko::project::skill_slug;
  using pelko::project::unquote;
  EXPECT_EQ(unquote("  'a b'  "), "a b");
  EXPECT_EQ(unquote("\"x'"), "\"x'");
  EXPECT_EQ(unquote("\""), "\"");
  EXPECT_EQ(unquote("''"), "");
  EXPECT_EQ(skill_slug("Review Code!"), "review-code");
  EXPECT_EQ(skill_slug("  a   b\tc "), "a-b-c");
  EXPECT_EQ(skill_slug("git:commit"), "git:commit");
  EXPECT_EQ(skill_slug("notes.Md"), "notesmd");
  EXPECT_EQ(skill_slug("Đặt tên"), "t-tn");
  EXPECT_EQ(skill_slug("Ở Ể !"), "");
  EXPECT_EQ(skill_slug("--x_y--"), "x_y");
}

}  // namespace
