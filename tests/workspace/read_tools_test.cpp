/*
 * Tests the read-only workspace tools (workspace_info, list_dir, glob, grep, read_file and
 * get_diff) by calling each with JSON arguments and comparing the returned content against exact
 * text. The fixture builds a small project under p/ with two deny-listed entries, .env and
 * secrets/, and makes p the validated root. Tests add more files through t_ after SetUp, and the
 * tools see them because they read the disk at call time. Output is compared line by line through
 * lines_of, or through sorted_lines where only the set of lines matters. get_diff instead runs
 * against a checkpoint store from CheckpointSandbox.
 */
#include "workspace/tools/read_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "files/path_guard.hpp"
#include "files/text_codec.hpp"
#include "helpers/temp_dir.hpp"
#include "workspace/checkpoint_fixture.hpp"

namespace fs = std::filesystem;

namespace pelko::workspace::tools {

using files::sha256_hex;
using files::validate_root;
namespace {

using testing::TempDir;

// Splits on '\n' only, so a '\r' stays in its line; a final line end adds no empty element, and
// empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Sorting lets a test compare the set of lines without depending on the order the tool walked the
// tree.
std::vector<std::string> sorted_lines(const std::string& text) {
  auto v = lines_of(text);
  std::sort(v.begin(), v.end());
  return v;
}

class ReadToolsTest : public ::testing::Test {
 protected:
  // secrets/k.txt holds "fn main" on purpose, so a grep for "fn m" that finds only src/main.rs
  // shows that the deny-listed folder was never read.
  void SetUp() override {
    t_.write("p/src/main.rs", "fn main() {}\n");
    t_.write("p/a/b/c/d.txt", "deep\n");
    t_.write("p/.env", "TOKEN=1\n");
    t_.write("p/secrets/k.txt", "fn main secret\n");
    // Every later path is given relative to root_, while t_.write paths need the "p/" prefix to
    // land inside it.
    root_ = *validate_root((t_ / "p").string());
  }
  Json args(const char* text) { return Json::parse(text); }
  TempDir t_;
  fs::path root_;
  WorkspacePolicy policy_{default_policy_config()};
};

// An empty commit is made so that HEAD resolves to a named branch. The entries list is sorted,
// marks folders with a trailing slash and still shows .env and .git/.
TEST_F(ReadToolsTest, WorkspaceInfo) {
  // The root is single-quoted so that the shell takes it as one word.
  const std::string git = "git -C '" + root_.string() + "' ";
  ASSERT_EQ(
      std::system((git + "init -q -b trunk && " + git + "-c user.name=t -c user.email=t@t commit -q --allow-empty -m x")
                      .c_str()),
      0);
  auto info = workspace_info(root_);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.content,
            "os: Linux\nshell: bash (commands run via bash -c)\nproject: p\ngit_branch: trunk\nentries:\n"
            ".env\n.git/\na/\nsecrets/\nsrc/");
  // With no repository and no entries, the output ends right after "entries:\n" and the project is
  // the folder's own name.
  TempDir empty;
  auto bare = workspace_info(empty.path());
  EXPECT_EQ(bare.content, "os: Linux\nshell: bash (commands run via bash -c)\nproject: " +
                              empty.path().filename().string() + "\ngit_branch: (not a git repo)\nentries:\n");
}

// The planted folder is itself a bare repository whose HEAD points at a branch, so a naive lookup
// would report "evil" as the branch.
TEST_F(ReadToolsTest, WorkspaceInfoIgnoresAPlantedBareRepository) {
  // Plain files that make the project folder look like a bare repository with a branch of its own.
  TempDir t;
  auto planted = t / "planted";
  const std::string git = "git --git-dir='" + planted.string() + "' ";
  // Builds an empty tree, commits it, points refs/heads/evil at that commit and makes HEAD name
  // that ref, all inside the bare folder.
  ASSERT_EQ(std::system(("git init -q --bare '" + planted.string() + "' && " + git + "update-ref refs/heads/evil $(" +
                         git + "-c user.name=t -c user.email=t@t commit-tree " + "$(" + git +
                         "mktree < /dev/null) -m x) && " + git + "symbolic-ref HEAD refs/heads/evil")
                            .c_str()),
            0);
  auto info = workspace_info(fs::canonical(planted));
  EXPECT_NE(info.content.find("git_branch: (not a git repo)\n"), std::string::npos) << info.content;
}

// Names that are not UTF-8 are listed one line each, in a form no other name gives (U+FFFD and the byte's hex
// digits), and a valid name holding U+FFFD as itself.
TEST_F(ReadToolsTest, NamesThatAreNotUtf8StayApartInListings) {
  const std::string fffd = "\xEF\xBF\xBD";
  t_.write("p/odd/n\xFF.txt", "");
  t_.write("p/odd/n\xFE.txt", "");
  t_.write("p/odd/n" + fffd + ".txt", "");
  // Sorted byte-wise, the valid name comes first because '.' (0x2E) sorts before 'F' (0x46).
  const std::vector<std::string> expected = {"odd/n" + fffd + ".txt", "odd/n" + fffd + "FE.txt",
                                             "odd/n" + fffd + "FF.txt"};
  EXPECT_EQ(sorted_lines(list_dir(root_, policy_, args(R"({"path":"odd"})")).content), expected);
  EXPECT_EQ(sorted_lines(glob(root_, policy_, args(R"({"pattern":"odd/*.txt"})")).content), expected);
  // The folder holds only these three files, so they are the last three lines of the entries
  // section.
  const auto info = lines_of(workspace_info(root_ / "odd").content);
  EXPECT_EQ(std::vector<std::string>(info.end() - 3, info.end()),
            (std::vector<std::string>{"n" + fffd + ".txt", "n" + fffd + "FE.txt", "n" + fffd + "FF.txt"}));
}

// The three visible top-level entries are a/, secrets/ and src/, with .env hidden. Depth 2 adds
// a/b/ and src/main.rs to make 5, and depth 3 adds a/b/c/ to make 6. Depth 9 still gives 6, so
// a/b/c/d.txt is never listed. Depth 0, a negative depth and a string depth all give the same 3 as
// depth 1.
TEST_F(ReadToolsTest, ListDirDepthsDenialsAndLimits) {
  const std::pair<const char*, std::size_t> depths[] = {
      {R"({"depth":0})", 3}, {R"({"depth":1})", 3},  {R"({"depth":2})", 5},  {R"({"depth":3})", 6},
      {R"({"depth":9})", 6}, {R"({"depth":-2})", 3}, {R"({"depth":"3"})", 3}};
  for (const auto& [a, count] : depths)
    EXPECT_EQ(lines_of(list_dir(root_, policy_, args(a)).content).size(), count) << a;
  EXPECT_EQ(sorted_lines(list_dir(root_, policy_, args(R"({"depth":2})")).content),
            (std::vector<std::string>{"a/", "a/b/", "secrets/", "src/", "src/main.rs"}));
  // A sub-path lists one level by default, yet each entry is written relative to the root.
  EXPECT_EQ(list_dir(root_, policy_, args(R"({"path":"a/b"})")).content, "a/b/c/");
  EXPECT_EQ(list_dir(root_, policy_, args(R"({"path":"../x"})")).content,
            "DENIED_BY_POLICY: path is outside the project: ../x");
  fs::create_directory(root_ / "empty");
  EXPECT_EQ(list_dir(root_, policy_, args(R"({"path":"empty"})")).content, "(empty)");
  // With 2500 entries, the listing stops at 2000 lines and adds one marker line, which gives 2001.
  for (int i = 0; i < 2500; ++i) t_.write("p/many/f" + std::to_string(i), "");
  auto many = lines_of(list_dir(root_, policy_, args(R"({"path":"many"})")).content);
  ASSERT_EQ(many.size(), 2001u);
  EXPECT_EQ(many.back(), "… (truncated)");
}

TEST_F(ReadToolsTest, GlobMatchesFilesNotDenied) {
  // Only files match: "src" names a folder and gives no match, and the deny-listed .env is left
  // out even when named exactly.
  EXPECT_EQ(glob(root_, policy_, args(R"({"pattern":"**/*.rs"})")).content, "src/main.rs");
  EXPECT_EQ(glob(root_, policy_, args(R"({"pattern":"**/*.txt"})")).content, "a/b/c/d.txt");
  EXPECT_EQ(glob(root_, policy_, args(R"({"pattern":"**/.env"})")).content, "(no matches)");
  EXPECT_EQ(glob(root_, policy_, args(R"({"pattern":"src"})")).content, "(no matches)");
  // A malformed bracket in the pattern sets ok to false, unlike grep's glob argument, which
  // tolerates it.
  auto bad = glob(root_, policy_, args(R"({"pattern":"[oops"})"));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.content, "invalid glob pattern");
}

TEST_F(ReadToolsTest, GrepByTheTable) {
  // These files test line-end stripping, skipping a file with a NUL byte, UTF-16 content that grep
  // does not decode, long-line cutting and an invalid UTF-8 byte.
  t_.write("p/crlf.txt", "one\r\nfn two\r\n");
  t_.write("p/bin.dat", std::string("fn \0 binary", 11));
  t_.write("p/utf16.txt", std::string("\xFF\xFE"
                                      "f\0n\0",
                                      6));
  t_.write("p/long.txt", "fn " + std::string(400, 'x') + "\n");
  t_.write("p/bad.txt", "\xFFword\n");
  // Each case expects exactly one line of output, so a hit in any other file, including the
  // deny-listed secrets/k.txt, would fail it. "one\\s+fn" finds nothing because lines are matched
  // one at a time. A malformed "glob" value still searches the whole tree.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pattern":"fn m"})", "src/main.rs:1:fn main() {}"},
      {R"({"pattern":"two$"})", "crlf.txt:2:fn two"},
      {R"({"pattern":"^fn t","path":"crlf.txt"})", "crlf.txt:2:fn two"},
      {R"({"pattern":"(?i)FN MAIN","glob":"**/*.rs"})", "src/main.rs:1:fn main() {}"},
      {R"({"pattern":"fn main","glob":"[bad"})", "src/main.rs:1:fn main() {}"},
      {R"({"pattern":"deep","path":"a"})", "a/b/c/d.txt:1:deep"},
      {R"({"pattern":"nothing here"})", "(no matches)"},
      {R"({"pattern":"\\Adeep\\z"})", "a/b/c/d.txt:1:deep"},
      {R"({"pattern":"one\\s+fn"})", "(no matches)"},
      // Plain words are looked for in the raw bytes first; the hit shows the decoded line.
      {R"({"pattern":"word"})", "bad.txt:1:\uFFFDword"},
      {R"({"pattern":"fn two"})", "crlf.txt:2:fn two"},
      // Expressions that begin with plain text are looked for by that text first.
      {R"({"pattern":"fn mx*ain\\("})", "src/main.rs:1:fn main() {}"},
      {R"({"pattern":"^fn t\\w+$"})", "crlf.txt:2:fn two"},
      {R"({"pattern":"deeq?p"})", "a/b/c/d.txt:1:deep"},
      {R"({"pattern":"deeq{0,2}p"})", "a/b/c/d.txt:1:deep"},
      {R"({"pattern":"nope|^dee"})", "a/b/c/d.txt:1:deep"},
      {R"({"pattern":"ẞ?word"})", "bad.txt:1:\uFFFDword"},
  };
  for (const auto& [a, expected] : cases) EXPECT_EQ(grep(root_, policy_, args(a)).content, expected) << a;
  // The hit is cut to 300 characters: "fn " is 3, leaving 297 x's out of 400, with no marker
  // added.
  auto long_hit = grep(root_, policy_, args(R"({"pattern":"x{400}"})")).content;
  EXPECT_EQ(long_hit, "long.txt:1:fn " + std::string(297, 'x'));
  EXPECT_EQ(grep(root_, policy_, args(R"({"pattern":"("})")).content, "invalid regex");
  EXPECT_EQ(grep(root_, policy_, args(R"({"pattern":"x","path":"nope"})")).content, "NOT_FOUND: nope");
  std::string many;
  for (int i = 0; i < 700; ++i) many += "hit\n";
  t_.write("p/many.txt", many);
  auto capped = lines_of(grep(root_, policy_, args(R"({"pattern":"hit"})")).content);
  ASSERT_EQ(capped.size(), 501u);
  EXPECT_EQ(capped[499], "many.txt:500:hit");
  EXPECT_EQ(capped.back(), "… (truncated)");
  // The empty pattern matches every line, and a final line end adds no empty line.
  EXPECT_EQ(grep(root_, policy_, args(R"({"path":"crlf.txt"})")).content, "crlf.txt:1:one\ncrlf.txt:2:fn two");
}

// Many files in a few folders, and more folders waiting than the search holds open at once (the files of the
// others are opened by their path): the same answer in walk order either way.
TEST_F(ReadToolsTest, GrepKeepsWalkOrderAcrossManyFiles) {
  // Either a few crowded folders (bulk: 300 files spread over 7 folders) or one file per folder
  // (wide: 400 folders).
  struct Case {
    const char* folder;
    int files;
    int folders;  // file i goes to folder i % folders
  };
  for (const Case& c : {Case{"bulk", 300, 7}, Case{"wide", 400, 400}}) {
    const std::string folder = c.folder;
    for (int i = 0; i < c.files; ++i)
      t_.write("p/" + folder + "/d" + std::to_string(i % c.folders) + "/f" + std::to_string(i), "needle\n");
    // The arguments are built as a Json object because the folder name changes per case.
    auto hits = lines_of(grep(root_, policy_, Json{{"pattern", "needle"}, {"path", folder}}).content);
    ASSERT_EQ(hits.size(), static_cast<std::size_t>(c.files)) << folder;
    std::vector<std::string> walk_order;
    // glob's own output order serves as the walk order, and the hits are compared without sorting,
    // so grep must emit files in that same order.
    for (auto& l : lines_of(glob(root_, policy_, Json{{"pattern", folder + "/**"}}).content))
      walk_order.push_back(l + ":1:needle");
    EXPECT_EQ(hits, walk_order) << folder;
  }
}

// A grep of the whole tree finds exactly the files that a walk lists and the whole-path deny test lets through:
// links (to files inside and outside, to folders) are never followed, deny-listed and ignored files never read.
TEST_F(ReadToolsTest, GrepReadsWhatTheWalkListsAndTheDenyListAllows) {
  // This file is outside the project and is reachable only through the out.txt and outside-link
  // symlinks.
  t_.write("outside/secret.txt", "needle\n");
  // The second value says whether the grep should report the file. The false rows differ from the
  // default deny rules only in letter case or position, except for the two ignore-file rows and
  // one added rule.
  const std::pair<const char*, bool> files[] = {
      // path below p/, found by the grep
      {"plain.txt", true},
      {"Secrets/up.txt", false},
      {"docs/private/a.txt", false},
      {"docs/public/a.txt", true},
      {"id_rsa_keys/notes.txt", false},
      {"certs/server.PEM", false},
      {"config/.ENV", false},
      {"ΑΣ/ok.txt", true},
      {"ΑΣ/.Env.local", false},
      {"logs/x.log", false},      // ignored by .gitignore
      {"vendor/lib.txt", false},  // ignored by .ignore
      {"vendor2/lib.txt", true},
  };
  for (const auto& [path, found] : files) t_.write(std::string("p/") + path, "needle\n");
  t_.write("p/.gitignore", "*.log\n");
  t_.write("p/.ignore", "vendor/\n");
  fs::create_directory(t_ / "p/.git");
  // The four links cover a file inside the project, a file outside it, a folder inside it and a
  // folder outside it.
  fs::create_symlink("plain.txt", t_ / "p/link.txt");
  fs::create_symlink("../outside/secret.txt", t_ / "p/out.txt");
  fs::create_symlink("docs", t_ / "p/docs-link");
  fs::create_symlink("../outside", t_ / "p/outside-link");
  t_.write(std::string("p/n\xFF/x.txt"), "needle\n");

  // policy adds one rule for docs/private, while open_policy has no deny globs, so its glob lists
  // every file the walk reaches.
  auto config = default_policy_config();
  config.deny_globs.push_back("docs/private/**");
  const WorkspacePolicy policy(config);
  auto open_config = default_policy_config();
  open_config.deny_globs.clear();
  const WorkspacePolicy open_policy(open_config);

  std::vector<std::string> expected;
  for (const auto& path : lines_of(glob(root_, open_policy, args(R"({"pattern":"**"})")).content)) {
    // These four walked files are the only ones written without "needle".
    const bool holds_needle =
        path != ".gitignore" && path != ".ignore" && path != "src/main.rs" && path != "a/b/c/d.txt";
    if (holds_needle && !matches_deny_globs(policy, path)) expected.push_back(path + ":1:needle");
  }
  const auto hits = lines_of(grep(root_, policy, args(R"({"pattern":"needle"})")).content);
  // Comparing unsorted proves that grep keeps walk order as well as reading exactly the walked,
  // non-denied files.
  EXPECT_EQ(hits, expected);
  std::vector<std::string> wanted;
  for (const auto& [path, found] : files) {
    if (found) wanted.push_back(std::string(path) + ":1:needle");
  }
  wanted.push_back("n\uFFFDFF/x.txt:1:needle");  // as the listings show a name that is not UTF-8
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(sorted_lines(grep(root_, policy, args(R"({"pattern":"needle"})")).content), wanted);
  // One file named alone, a deny-listed one, and a link named alone.
  EXPECT_EQ(grep(root_, policy, args(R"({"pattern":"needle","path":"ΑΣ/ok.txt"})")).content, "ΑΣ/ok.txt:1:needle");
  // A deny-listed file named directly yields no matches instead of a refusal, unlike read_file.
  EXPECT_EQ(grep(root_, policy, args(R"({"pattern":"needle","path":"config/.ENV"})")).content, "(no matches)");
  // A link named directly is resolved, and the hit is reported under the target's path.
  EXPECT_EQ(grep(root_, policy, args(R"({"pattern":"needle","path":"link.txt"})")).content, "plain.txt:1:needle");
  EXPECT_EQ(grep(root_, policy, args(R"({"pattern":"needle","path":"docs-link"})")).content,
            "docs/public/a.txt:1:needle");
}

TEST_F(ReadToolsTest, ReadFileGoldens) {
  // The shown range is offset to offset plus lines shown minus one. Offset 10 with nothing shown
  // gives "10-9", and offset 0 with limit 0 is treated as offset 1, giving "1-0" and a hint to
  // resume at 1. Line numbers are right-aligned in six columns and followed by a tab.
  t_.write("p/three.txt", "a\nb\nc\n");
  const std::string sha = sha256_hex("a\nb\nc\n");
  EXPECT_EQ(read_file(root_, policy_, args(R"({"path":"three.txt","offset":2,"limit":1})")).content,
            "path: three.txt\nsha256: " + sha +
                "\nencoding: UTF-8\nlines: 3 (showing 2-2)\n(more lines available: call read_file with offset=3)\n"
                "---\n     2\tb\n");
  EXPECT_EQ(read_file(root_, policy_, args(R"({"path":"three.txt"})")).content,
            "path: three.txt\nsha256: " + sha +
                "\nencoding: UTF-8\nlines: 3 (showing 1-3)\n---\n     1\ta\n     2\tb\n     3\tc\n");
  EXPECT_EQ(read_file(root_, policy_, args(R"({"path":"three.txt","offset":10})")).content,
            "path: three.txt\nsha256: " + sha + "\nencoding: UTF-8\nlines: 3 (showing 10-9)\n---\n");
  EXPECT_EQ(
      read_file(root_, policy_, args(R"({"path":"three.txt","offset":0,"limit":0})")).content,
      "path: three.txt\nsha256: " + sha +
          "\nencoding: UTF-8\nlines: 3 (showing 1-0)\n(more lines available: call read_file with offset=1)\n---\n");
  // Two BOM bytes plus four UTF-16LE code units make 10 bytes. The digest covers these raw bytes,
  // while the shown line has its CR LF removed.
  std::string utf16(
      "\xFF\xFE"
      "h\0i\0\r\0\n\0",
      10);
  t_.write("p/u16.txt", utf16);
  EXPECT_EQ(read_file(root_, policy_, args(R"({"path":"u16.txt"})")).content,
            "path: u16.txt\nsha256: " + sha256_hex(utf16) +
                "\nencoding: UTF-16LE\nlines: 1 (showing 1-1)\n---\n     1\thi\n");
  // grep matches against raw bytes, so UTF-16 text that read_file can decode gives no hit.
  EXPECT_EQ(grep(root_, policy_, args(R"({"pattern":"hi","path":"u16.txt"})")).content, "(no matches)");
  // The NUL byte marks the file as binary: no path line is written, and only the digest and the
  // byte count appear.
  std::string bin("x\0y", 3);
  t_.write("p/b.bin", bin);
  EXPECT_EQ(read_file(root_, policy_, args(R"({"path":"b.bin"})")).content,
            "sha256: " + sha256_hex(bin) + "\n(binary file, 3 bytes – not shown)");
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"path":".env"})", "DENIED_BY_POLICY: this file is on the user's secret denylist"},
      {R"({"path":"src"})", "NOT_A_FILE: use list_dir for directories"},
      {R"({"path":"missing"})", "NOT_FOUND: missing"},
      {R"({"path":"/etc/hostname"})", "DENIED_BY_POLICY: path is outside the project: /etc/hostname"},
  };
  // Each refusal also sets ok to false, so callers can tell it apart from content.
  for (const auto& [a, expected] : refusals) {
    auto r = read_file(root_, policy_, args(a));
    EXPECT_FALSE(r.ok) << a;
    EXPECT_EQ(r.content, expected) << a;
  }
}

TEST_F(ReadToolsTest, ReadFileByteCapAndLargeFiles) {
  auto config = default_policy_config();
  config.max_read_bytes = 20;
  WorkspacePolicy small(config);
  t_.write("p/ten.txt", "0123456789\n0123456789\n0123456789\n0123456789\n");
  auto r = read_file(root_, small, args(R"({"path":"ten.txt"})")).content;
  // Each numbered line is 18 bytes; the cap is tested before each line, so two lines pass it.
  EXPECT_NE(r.find("lines: 4 (showing 1-2)\n(more lines available: call read_file with offset=3)"), std::string::npos)
      << r;
  // A file of several read chunks: line count and digest over the whole file, only the asked lines kept.
  std::string big;
  // 300000 lines span several read chunks. Starting at 299999 leaves only two lines, so the range
  // ends at 300000 and no more-lines hint is written.
  for (int i = 0; i < 300000; ++i) big += "line " + std::to_string(i) + "\n";
  t_.write("p/big.txt", big);
  auto b = read_file(root_, policy_, args(R"({"path":"big.txt","offset":299999,"limit":5})")).content;
  EXPECT_EQ(
      b,
      "path: big.txt\nsha256: " + sha256_hex(big) +
          "\nencoding: UTF-8\nlines: 300000 (showing 299999-300000)\n---\n299999\tline 299998\n300000\tline 299999\n");
}

using GetDiffTest = testing::CheckpointSandbox;

TEST_F(GetDiffTest, ShowsChangesButNeverDeniedContent) {
  WorkspacePolicy policy(default_policy_config());
  auto store = open();
  // Every diff below is taken against this baseline checkpoint.
  auto base = checkpoint::create_checkpoint(store, "Baseline 1");
  ASSERT_TRUE(base.ok()) << base.error().full();
  EXPECT_EQ(get_diff(policy, store, *base, Json::object()).content, "(no changes since session start)");
  put(".env", "SECRET=1\n");
  put("secrets/key.txt", "SECRET=2\n");
  // Files that only the deny list would cover leave the diff unchanged, even though they were
  // written after the baseline.
  EXPECT_EQ(get_diff(policy, store, *base, Json::object()).content, "(no changes since session start)");
  put("src/a.rs", "fn a() {}\n");
  auto diff = get_diff(policy, store, *base, Json::object());
  EXPECT_TRUE(diff.ok);
  EXPECT_TRUE(diff.content.starts_with("diff --git a/src/a.rs b/src/a.rs\nnew file mode 100644\nindex 0000000.."))
      << diff.content;
  EXPECT_TRUE(diff.content.ends_with("\n--- /dev/null\n+++ b/src/a.rs\n@@ -0,0 +1 @@\n+fn a() {}\n")) << diff.content;
  EXPECT_EQ(diff.content.find("SECRET"), std::string::npos);
  // A path filter limits the diff to that folder, and nothing changed under docs.
  EXPECT_EQ(get_diff(policy, store, *base, Json::parse(R"({"path":"docs"})")).content,
            "(no changes since session start)");
  // Forty 'f' characters look like a valid id but name no checkpoint in the store; the expected
  // prefix "DIFF_UNAVAILABLE: " is 18 characters long.
  auto bad = get_diff(policy, store, std::string(40, 'f'), Json::object());
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.content.substr(0, 18), "DIFF_UNAVAILABLE: ");
}

}  // namespace
}  // namespace pelko::workspace::tools
