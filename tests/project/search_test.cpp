/*
 * Exercises project search in two parts. find_files ranks paths against space-separated tokens,
 * prunes ignored folder names, honours a git ignore file and caps its results. search_text and
 * search_project report per-line hits with line, byte column and trimmed text, and list files
 * skipped for their size. The fixture gives each test a fresh project folder and wrappers that
 * turn a failed call into a test failure. A table test checks that lowers_into_ascii lists exactly
 * the characters whose lowered form holds ASCII.
 */
#include "project/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "helpers/temp_dir.hpp"
#include "support/unicode.hpp"

namespace pelko::project {
namespace {

namespace fs = std::filesystem;

class ProjectSearch : public ::testing::Test {
 protected:
  // Git skips the system-wide configuration and looks for its XDG config inside the temporary
  // folder, so the machine's own settings cannot change which files are ignored; the last setenv
  // argument, 1, overwrites a value already set.
  ProjectSearch() {
    fs::create_directories(dir_ / "proj");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  std::string root() const { return (dir_ / "proj").string(); }
  void write(const std::string& rel, const std::string& content) const { dir_.write("proj/" + rel, content); }
  // On an error the failure is recorded and an empty list comes back, so the test runs on and its
  // later comparisons fail with readable output.
  std::vector<std::string> find(const std::string& query) const {
    auto got = find_files(root(), query);
    EXPECT_TRUE(got) << got.error().text();
    return got ? got->get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  Json search(const std::string& query, bool case_sensitive = false) const {
    auto got = search_text(root(), query, case_sensitive);
    EXPECT_TRUE(got) << got.error().text();
    return got ? *got : Json();
  }

  testing::TempDir dir_;
};

// Matching ignores case (Node_Modules and BIN pass) and takes whole names only: bins, dist2 and
// .nextx merely contain an ignored name and are kept, as is the empty name.
TEST_F(ProjectSearch, IgnoredNames) {
  for (const char* name :
       {".git", "node_modules", "Node_Modules", "target", ".next", ".next-dev", "dist", "BIN", "obj", ".turbo"}) {
    EXPECT_TRUE(is_ignored_name(name)) << name;
  }
  for (const char* name : {"bins", "dist2", "src", ".nextx", ""}) EXPECT_FALSE(is_ignored_name(name)) << name;
}

// src/other.rs holds only the token src, so its absence from the second query shows that a path
// must hold every token.
TEST_F(ProjectSearch, FindRanking) {
  write("lib/main", "");
  write("main.rs", "");
  write("domain.rs", "");
  write("mainx/y.txt", "");
  write("src/app/App.tsx", "");
  write("app/src.rs", "");
  write("src/other.rs", "");
  // lib/main: 100 - 1; main.rs: 40 - 0; domain.rs: 20 - 1; mainx/y.txt: 5 - 1 (a match in the folder only).
  EXPECT_EQ(find("main"), (std::vector<std::string>{"lib/main", "main.rs", "domain.rs", "mainx/y.txt"}));
  // Both tokens, in any order, case-insensitively; one score term per token.
  EXPECT_EQ(find("  SRC   app "), (std::vector<std::string>{"app/src.rs", "src/app/App.tsx"}));
}

// Each pruned name is a folder holding x.txt, and sub/dist is a plain file. An empty find("dist")
// shows a pruned name is skipped at any depth, whatever it names, while .env shows that a leading
// dot alone prunes nothing.
TEST_F(ProjectSearch, FindLengthPenaltyTiesAndPruning) {
  write("a/x.txt", "");
  write("abcdefghijklmnopq/x.txt", "");  // 16 bytes longer: 2 less
  write("B.md", "");
  write("a.md", "");
  for (const char* pruned : {"node_modules/x.txt", "Dist/x.txt", "bin/x.txt", "obj/x.txt", "target/x.txt",
                             ".next/x.txt", ".next-dev/x.txt", ".turbo/x.txt", ".git/x.txt", "sub/dist"}) {
    write(pruned, "");
  }
  write(".env", "");
  EXPECT_EQ(find("x.txt"), (std::vector<std::string>{"a/x.txt", "abcdefghijklmnopq/x.txt"}));
  EXPECT_EQ(find("md"), (std::vector<std::string>{"B.md", "a.md"}));  // equal scores: byte order
  EXPECT_EQ(find(".env"), (std::vector<std::string>{".env"}));
  EXPECT_TRUE(find("dist").empty());
}

// git init makes .gitignore apply: *.log drops drop.log but not keep.log.txt, and build/ drops the
// folder. The 1600 names from f10000 up are all the same length, so the cap alone sets the counts.
TEST_F(ProjectSearch, FindHonoursIgnoreFilesAndCaps) {
  ASSERT_EQ(std::system(("git init -q " + root()).c_str()), 0);
  write(".gitignore", "*.log\nbuild/\n");
  write("keep.log.txt", "");
  write("drop.log", "");
  write("build/out.txt", "");
  auto all = find("");
  EXPECT_EQ(all, (std::vector<std::string>{".gitignore", "keep.log.txt"}));

  for (int i = 0; i < 1600; ++i) write("many/f" + std::to_string(10000 + i), "");
  EXPECT_EQ(find("many/").size(), find_result_cap);
  EXPECT_EQ(find("").size(), find_result_cap);
}

TEST_F(ProjectSearch, KeysTypedOneAfterAnotherFindWhatOneSearchFinds) {
  // More files than the hit cap match the first keys: the later keys still look at every file.
  for (int i = 0; i < 1600; ++i) write("many/f" + std::to_string(10000 + i), "");
  write("src/app/Main.tsx", "");
  write("src/main.rs", "");
  write("lib/domain.rs", "");
  struct Key {
    const char* query;
    std::vector<std::string> found;
  };
  const auto many = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("many/f" + std::to_string(i));
    return out;
  };
  // "f115" still matches the hundred files f11500 to f11599 and stays capped. "f1159" narrows to
  // ten, listed in byte order because their scores are equal. "m" and "ma" are capped since every
  // many/ path holds them. "main rs" drops Main.tsx, whose path has no "rs".
  const Key keys[] = {
      {"f", {}},  // capped: its size only
      {"f1", {}},
      {"f115", {}},
      {"f1159", many(11590, 11599)},
      {"f11599", many(11599, 11599)},
      {"f1159", many(11590, 11599)},  // a key taken back: a wider search
      {"m", {}},
      {"ma", {}},
      {"mai", {"src/main.rs", "src/app/Main.tsx", "lib/domain.rs"}},
      {"main rs", {"src/main.rs", "lib/domain.rs"}},
      {"main r", {"src/main.rs", "src/app/Main.tsx", "lib/domain.rs"}},  // "r" in a folder counts less
      {"main", {"src/main.rs", "src/app/Main.tsx", "lib/domain.rs"}},
      {"MAIN.", {"src/main.rs", "src/app/Main.tsx", "lib/domain.rs"}},
  };
  // The keys run in order on one fixture. A later key finding files an earlier capped answer left
  // out shows that each query walks the files afresh.
  for (const auto& k : keys) {
    SCOPED_TRACE(k.query);
    const auto got = find(k.query);
    if (k.found.empty()) {
      EXPECT_EQ(got.size(), find_result_cap);
    } else {
      EXPECT_EQ(got, k.found);
    }
  }
}

// Each call sees the tree as it is now: a file added, renamed or removed shows up or vanishes at
// the very next query.
TEST_F(ProjectSearch, FindSeesFilesAddedRemovedAndRenamedBetweenKeys) {
  write("src/a.txt", "");
  EXPECT_TRUE(find("note").empty());
  write("src/deep/er/note.md", "");
  EXPECT_EQ(find("note"), (std::vector<std::string>{"src/deep/er/note.md"}));
  fs::rename(dir_ / "proj/src/deep/er/note.md", dir_ / "proj/src/deep/er/notes.md");
  EXPECT_EQ(find("note"), (std::vector<std::string>{"src/deep/er/notes.md"}));
  fs::remove(dir_ / "proj/src/deep/er/notes.md");
  EXPECT_TRUE(find("note").empty());
  write("note.txt", "");
  EXPECT_EQ(find("note"), (std::vector<std::string>{"note.txt"}));
}

// The root itself is named dist: pruning applies only below the root, and paths come back relative
// to it.
TEST_F(ProjectSearch, FindInAProjectNamedLikeAPrunedFolder) {
  fs::create_directories(dir_ / "dist");
  dir_.write("dist/index.js", "");
  auto got = find_files((dir_ / "dist").string(), "index");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Json::array({"index.js"}));
}

// exact.txt is exactly 1,000,000 bytes (999,996 x's plus "foo\n") and over.txt one byte more.
// u16.txt starts with the UTF-16LE mark and is decoded. u16-nobom.txt has no mark and holds NUL
// bytes, so, like the binary case further on, it gives no hit.
TEST_F(ProjectSearch, SearchTextTable) {
  write("a.txt", "    let x = foo;\r\nFOO again foo\r\nnothing\n");
  write("u16.txt", std::string("\xFF\xFE"
                               "f\0o\0o\0\n\0",
                               10));
  write("u16-nobom.txt", std::string("f\0o\0o\0", 6));
  std::string big(1'000'000 - 4, 'x');
  write("exact.txt", big + "foo\n");
  write("over.txt", big + "foo\n\n");
  write("long.txt", std::string(300, 'y') + "foo");

  EXPECT_EQ(search("  "), Json::array());
  const auto hits = search("Foo");
  ASSERT_TRUE(hits.is_array());
  std::map<std::string, std::vector<Json>> by_file;
  for (const auto& h : hits) by_file[h["path"]].push_back(h);
  ASSERT_EQ(by_file["a.txt"].size(), 2u);
  // Leading spaces and the CR of CRLF are dropped from text, yet col counts from the line start.
  // Four spaces plus "let x = " are 12 bytes, so foo is at column 13.
  EXPECT_EQ(by_file["a.txt"][0], (Json{{"path", "a.txt"}, {"line", 1}, {"col", 13}, {"text", "let x = foo;"}}));
  EXPECT_EQ(by_file["a.txt"][1], (Json{{"path", "a.txt"}, {"line", 2}, {"col", 1}, {"text", "FOO again foo"}}));
  EXPECT_EQ(by_file["u16.txt"].size(), 1u);
  EXPECT_EQ(by_file["u16-nobom.txt"].size(), 0u);
  EXPECT_EQ(by_file["exact.txt"].size(), 1u);
  EXPECT_EQ(by_file["over.txt"].size(), 0u);
  ASSERT_EQ(by_file["long.txt"].size(), 1u);
  // The text of a long line is cut to its first 180 bytes, while col still points past them: 300
  // y's put foo at column 301.
  EXPECT_EQ(by_file["long.txt"][0]["text"], std::string(180, 'y'));
  EXPECT_EQ(by_file["long.txt"][0]["col"], 301);

  const auto exact_case = search("FOO", true);
  ASSERT_EQ(exact_case.size(), 1u);
  EXPECT_EQ(exact_case[0]["line"], 2);

  // The panel's answer says which files were not searched for their size: the one byte over, not the one at it.
  auto report = search_project(root(), "Foo", false);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ((*report)["hits"], hits);
  EXPECT_EQ((*report)["tooLarge"], 1);
  EXPECT_EQ((*report)["tooLargePaths"], Json::array({"over.txt"}));
}

// tooLarge counts all twelve over-size files, while tooLargePaths lists only
// search_too_large_listed of them.
TEST_F(ProjectSearch, SearchReportsTheFilesTooLargeToSearch) {
  const std::string over(search_max_bytes + 1, 'z');
  for (int i = 0; i < 12; ++i) write("logs/l" + std::to_string(10 + i) + ".log", over);
  write("small.txt", "zz\n");
  auto report = search_project(root(), "zz", false);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ((*report)["hits"].size(), 1u);
  EXPECT_EQ((*report)["tooLarge"], 12);
  ASSERT_EQ((*report)["tooLargePaths"].size(), search_too_large_listed);
  for (const auto& path : (*report)["tooLargePaths"]) EXPECT_EQ(path.get<std::string>().rfind("logs/l", 0), 0u) << path;
  // Nothing to look for: nothing searched, nothing skipped.
  EXPECT_EQ(*search_project(root(), " ", false),
            (Json{{"hits", Json::array()}, {"tooLarge", 0}, {"tooLargePaths", Json::array()}}));
}

// Each case gets its own caseN folder, searched as a project of its own. Columns are 1-based
// bytes. "\xC3FOO" reads as U+FFFD (3 bytes) before FOO, so FOO sits at column 4. İ (2 bytes)
// lowers to i plus U+0307 (3 bytes), so foo in "İ foo" sits at column 5, not 4. A lone CR does not
// end a line.
TEST_F(ProjectSearch, SearchTextEdges) {
  struct Case {
    const char* name;
    std::string content, query;
    bool case_sensitive;
    Json expected;  // [line, col, text] per hit
  };
  const Case cases[] = {
      {"no final line feed", "a foo\nlast foo", "foo", false, {{1, 3, "a foo"}, {2, 6, "last foo"}}},
      {"carriage return at the end without line feed", "x\r\nfoo\r", "FOO", false, {{2, 1, "foo"}}},
      {"a line break in the needle matches no line", "foo\nbar\n", "foo\nbar", false, Json::array()},
      {"a carriage return inside a line", "a\rb\na\r\nb\n", "a\rb", true, {{1, 1, "a\rb"}}},
      {"the Kelvin sign lower-cases to k", "the \u212Aelvin\n", "KELVIN", false, {{1, 5, "the \u212Aelvin"}}},
      {"capital I with dot lower-cases to i and a dot", "x\u0130y\n", "i", false, {{1, 2, "x\u0130y"}}},
      {"an invalid byte counts as U+FFFD",
       "\xC3"
       "FOO\n",
       "foo",
       false,
       {{1, 4,
         "\uFFFD"
         "FOO"}}},
      {"an invalid byte, case-sensitive",
       "\xFF"
       "Foo foo\n",
       "foo",
       true,
       {{1, 8,
         "\uFFFD"
         "Foo foo"}}},
      {"columns count bytes of the lowered line", "\u0130 foo\n", "foo", false, {{1, 5, "\u0130 foo"}}},
      {"a needle outside ASCII", "\u00C9T\u00C9 foo\n", "\u00E9t\u00E9", false, {{1, 1, "\u00C9T\u00C9 foo"}}},
      {"a needle outside ASCII in an ASCII file", "DUONG duong\n", "\u0111\u01B0\u1EDDng", false, Json::array()},
      {"a needle outside ASCII, its ASCII part in either case",
       "x \u0110\u01AF\u1EDCNG\n",
       "\u0111\u01B0\u1EddNG",
       false,
       {{1, 3, "x \u0110\u01AF\u1EDCNG"}}},
      {"a needle outside ASCII, its ASCII part from the Kelvin sign",
       "\u00C9\u212A\n",
       "\u00E9k",
       false,
       {{1, 1, "\u00C9\u212A"}}},
      {"a needle outside ASCII, case-sensitive",
       "caf\u00E9 CAF\u00C9\n",
       "\u00C9",
       true,
       {{1, 10, "caf\u00E9 CAF\u00C9"}}},
      {"a UTF-8 mark is dropped before searching",
       "\xEF\xBB\xBF"
       "foo\nFOO",
       "foo",
       false,
       {{1, 1, "foo"}, {2, 1, "FOO"}}},
      {"one hit per line, the first occurrence", "xx foo foo\n", "foo", false, {{1, 4, "xx foo foo"}}},
      {"binary", std::string("foo\0", 4), "foo", false, Json::array()},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = dir_ / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    dir_.write((folder / "f.txt").lexically_relative(dir_.path()).string(), c.content);
    auto got = search_text(folder.string(), c.query, c.case_sensitive);
    ASSERT_TRUE(got) << c.name;
    Json hits = Json::array();
    for (const auto& h : *got) hits.push_back(Json::array({h["line"], h["col"], h["text"]}));
    EXPECT_EQ(hits, c.expected) << c.name;
  }
}

// Walks every code point above ASCII, skipping surrogates, and encodes it by hand, for example
// U+00E9 as C3 A9. It keeps each one whose lowered bytes include one below 0x80. found grows in
// code-point order, so the table must match it in that order, with nothing missing or extra.
TEST(ProjectSearchTables, LoweringIntoAsciiIsListed) {
  // Every character outside ASCII whose lower-cased form holds ASCII must be listed, or a case-insensitive search
  // would pass over the files that hold it.
  std::vector<std::string> found;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string utf8;
    if (cp < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      utf8 = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    const auto lowered = unicode::lower(utf8);
    if (std::any_of(lowered.begin(), lowered.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      found.push_back(utf8);
  }
  EXPECT_EQ(found, std::vector<std::string>(lowers_into_ascii.begin(), lowers_into_ascii.end()));
}

TEST_F(ProjectSearch, SearchStopsAtTheCapMidFile) {
  std::string lines;
  for (int i = 0; i < 250; ++i) lines += "hit\n";
  write("one.txt", lines);
  write("two.txt", "hit\n");
  const auto hits = search("hit");
  ASSERT_EQ(hits.size(), search_hit_cap);
  EXPECT_EQ(hits.back()["path"], "one.txt");
  EXPECT_EQ(hits.back()["line"], hits.front()["path"] == "two.txt" ? 199 : 200);
}

}  // namespace
}  // namespace pelko::project
