/*
 * Checks list_skills and read_skill against a fresh project folder made in a temporary directory
 * for each test. The fixture's write puts files under proj, so every path written, and every path
 * in the expected JSON, is relative to the project root both functions receive. Listing is checked
 * for which files become entries, their derived names and descriptions, their order and the rules
 * file chosen; reading is checked for trimming, truncation, a second text encoding and each error
 * text.
 */
#include "project/skills.hpp"

#include <gtest/gtest.h>

#include "helpers/temp_dir.hpp"

namespace pelko::project {
namespace {

namespace fs = std::filesystem;

class Skills : public ::testing::Test {
 protected:
  // The proj folder is made up front, so a test that writes nothing still has an existing, empty
  // project to list.
  Skills() { fs::create_directories(dir_ / "proj"); }
  std::string root() const { return (dir_ / "proj").string(); }
  void write(const std::string& rel, const std::string& content) const { dir_.write("proj/" + rel, content); }

  testing::TempDir dir_;
};

TEST_F(Skills, EmptyProject) {
  auto got = list_skills(root());
  ASSERT_TRUE(got) << got.error().text();
  // An empty project is a success with an empty skills array and a null claudeMdPath, not an
  // error.
  EXPECT_EQ(*got, (Json{{"skills", Json::array()}, {"claudeMdPath", nullptr}}));
}

TEST_F(Skills, ListingFixture) {
  write(".claude/skills/SKILL.md", "Top level skill\n");
  write(".claude/skills/Review Code!/SKILL.md", "---\ndescription: Reviews code\n---\nBody");
  write(".claude/skills/Ở Ể/SKILL.md", "dropped: empty slug\n");
  write(".claude/skills/named/skill.MD", "---\nname: Deploy It\n---\n# Ships it\n");
  write(".claude/skills/a/b/c/SKILL.md", "level four\n");
  write(".claude/skills/a/b/c/d/SKILL.md", "---\nname: too-deep\n---\n");
  write(".claude/skills/bad/SKILL.md", "\xff\xfe not utf-8");
  write(".claude/skills/u16/SKILL.md", std::string("\xFF\xFE"
                                                   "x\0",
                                                   4));
  write(".claude/commands/git/commit.md", "Commit the work\n");
  write(".claude/commands/notes.Md", "Notes\n");
  write(".claude/commands/readme.txt", "not a command\n");
  write(".agents/skills/review-code/SKILL.md", "---\ndescription: second copy\n---\n");
  write(".agents/skills/other/SKILL.md", "Other one\n");
  fs::create_directories(dir_ / "proj/CLAUDE.md");  // a folder does not count
  write(".claude/CLAUDE.md", "rules");
  write("AGENTS.md", "agents");

  // Of the thirteen skill and command files written, seven come back; absent are the empty-slug,
  // too-deep, non-UTF-8 and second-encoding skills, the .txt command and the .agents copy of
  // review-code.
  auto got = list_skills(root());
  ASSERT_TRUE(got) << got.error().text();
  // Entries are sorted by name: "Review Code!" becomes "review-code", front matter "Deploy It"
  // becomes "deploy-it", "git/commit.md" becomes "git:commit", "notes.Md" becomes "notesmd", and
  // the top-level SKILL.md takes "skills"; the description comes from front matter or the first
  // body line, "# Ships it" giving "Ships it".
  const Json expected = Json::parse(R"({"claudeMdPath":".claude/CLAUDE.md","skills":[
    {"description":"level four","kind":"skill","name":"c","path":".claude/skills/a/b/c/SKILL.md"},
    {"description":"Ships it","kind":"skill","name":"deploy-it","path":".claude/skills/named/skill.MD"},
    {"description":"Commit the work","kind":"command","name":"git:commit","path":".claude/commands/git/commit.md"},
    {"description":"Notes","kind":"command","name":"notesmd","path":".claude/commands/notes.Md"},
    {"description":"Other one","kind":"skill","name":"other","path":".agents/skills/other/SKILL.md"},
    {"description":"Reviews code","kind":"skill","name":"review-code","path":".claude/skills/Review Code!/SKILL.md"},
    {"description":"Top level skill","kind":"skill","name":"skills","path":".claude/skills/SKILL.md"}]})");
  EXPECT_EQ(*got, expected);
}

TEST_F(Skills, RulesFilePreference) {
  write("AGENTS.md", "a");
  write("CLAUDE.md", "c");
  auto got = list_skills(root());
  ASSERT_TRUE(got);
  // With no .claude/CLAUDE.md present, the root CLAUDE.md is picked over AGENTS.md.
  EXPECT_EQ((*got)["claudeMdPath"], "CLAUDE.md");
}

TEST_F(Skills, ReadSkill) {
  // The front matter uses CRLF breaks and a quoted name, and the body of 30,000 'b's is longer
  // than both limits checked below.
  write(".claude/skills/x/SKILL.md", "---\r\nname: 'x'\r\n---\r\n" + std::string(30000, 'b') + "\r\n");
  write("u16.md", std::string("\xFF\xFE"
                              "h\0i\0",
                              6));
  // The spaces around the requested path are trimmed, and the answer's path is the trimmed one.
  auto got = read_skill(root(), "  .claude/skills/x/SKILL.md ");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ((*got)["path"], ".claude/skills/x/SKILL.md");
  EXPECT_EQ((*got)["name"], "x");
  // With no description in the front matter, the description is the body's start cut to 140
  // characters, while the body is cut to skill_body_chars.
  EXPECT_EQ((*got)["description"], std::string(140, 'b'));
  EXPECT_EQ((*got)["body"], std::string(skill_body_chars, 'b'));

  auto u16 = read_skill(root(), "u16.md");
  ASSERT_TRUE(u16);
  // A file without front matter gets a null name, and its text "hi" serves as both description and
  // body.
  EXPECT_EQ(*u16, (Json{{"path", "u16.md"}, {"name", nullptr}, {"description", "hi"}, {"body", "hi"}}));

  // A folder, a missing file and a path leaving the root each give their own error text.
  EXPECT_EQ(read_skill(root(), ".claude/skills").error().text(), "Không tìm thấy file skill.");
  EXPECT_EQ(read_skill(root(), "nope.md").error().text(), "NOT_FOUND: nope.md");
  EXPECT_EQ(read_skill(root(), "../x").error().text(), "DENIED_BY_POLICY: path is outside the project: ../x");
}

}  // namespace
}  // namespace pelko::project
