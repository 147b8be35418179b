#include "project/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/path_guard.hpp"
#include "helpers/as_user.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::project {
namespace {

namespace fs = std::filesystem;
using read_bytes = decltype(&testing::read_file);
const read_bytes disk = &testing::read_file;
using testing::TempDir;

class ProjectFiles : public ::testing::Test {
 protected:
  ProjectFiles() { fs::create_directories(root_path()); }
  fs::path root_path() const { return dir_ / "proj"; }
  std::string root() const { return root_path().string(); }
  fs::path write(const std::string& rel, const std::string& content) const {
    return dir_.write("proj/" + rel, content);
  }

  TempDir dir_;
};

TEST_F(ProjectFiles, CheckAndRootFailures) {
  auto info = check(root());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(*info, (Json{{"root", fs::canonical(root_path()).string()}, {"name", "proj"}, {"writable", true}}));
  write("file.txt", "x");
  auto not_dir = check((root_path() / "file.txt").string());
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().text(), "Thư mục không tồn tại.");
  EXPECT_FALSE(list_dir((root_path() / "missing").string(), ""));
  // A NUL would cut the folder short and name another one.
  auto nul = check(root() + std::string("\0/etc", 5));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "Invalid argument");
}

TEST_F(ProjectFiles, CheckSaysWhetherTheFolderCanBeWritten) {
  testing::hand_over(dir_.path());
  const struct {
    const char* name;
    fs::perms mode;
    bool writable;
  } cases[] = {
      {"the user's own folder", fs::perms(0755), true},
      {"a folder made read-only", fs::perms(0555), false},
  };
  for (const auto& c : cases) {
    fs::permissions(root_path(), c.mode);
    std::optional<Answer> info;
    {
      testing::AsUser user;
      info.emplace(check(root()));
    }
    ASSERT_TRUE(*info) << c.name << ": " << info->error().text();
    EXPECT_EQ((**info)["writable"], c.writable) << c.name;
  }
  fs::permissions(root_path(), fs::perms(0755));
}

TEST_F(ProjectFiles, ListDirOrderAndLinks) {
  write("b.txt", "b");
  write("a.md", "a");
  write("A/x", "x");
  write(".git/HEAD", "ref");
  write("Z/y", "y");
  ASSERT_EQ(::symlink("A", (root_path() / "linkdir").c_str()), 0);
  auto got = list_dir(root(), "");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, Json::parse(R"([{"dir":true,"name":"A","path":"A"},{"dir":true,"name":"Z","path":"Z"},
      {"dir":false,"name":"a.md","path":"a.md"},{"dir":false,"name":"b.txt","path":"b.txt"},
      {"dir":false,"name":"linkdir","path":"linkdir"}])"));

  auto sub = list_dir(root(), "A");
  ASSERT_TRUE(sub);
  EXPECT_EQ(*sub, Json::parse(R"([{"dir":false,"name":"x","path":"A/x"}])"));
  auto blank = list_dir(root(), " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "NOT_FOUND:  ");
  EXPECT_FALSE(list_dir(root(), "b.txt"));
  EXPECT_EQ(list_dir(root(), "../x").error().text(), "DENIED_BY_POLICY: path is outside the project: ../x");
}

// A folder can hold paths longer than the commands take: up to the bound they work, past it the refusal says why in
// words, never an empty folder or a code.
TEST_F(ProjectFiles, PathsPastTheBoundAreRefusedInWords) {
  const std::string deep = std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c') + "/" +
                           std::string(254, 'd') + "/e";
  ASSERT_EQ(deep.size(), files::max_input_bytes);
  write(deep + "/f/inner.txt", "x");
  write(deep + "/g.txt", "y");
  auto at_bound = list_dir(root(), deep);
  ASSERT_TRUE(at_bound) << at_bound.error().text();
  EXPECT_EQ(at_bound->size(), 2u);
  for (const auto& past : {deep + "/f", deep + "/g.txt"}) {
    auto listed = list_dir(root(), past);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), path_too_long_text);
  }
  auto read = read_file(root(), deep + "/g.txt");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), path_too_long_text);
  auto removed = delete_entry(root(), deep + "/g.txt");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), path_too_long_text);
}

// The command hands over the listing as text written row by row: byte for byte the text of the listing's value, for
// names that need escapes (quotes, backslashes, control characters, past the first 16 bytes too), names beyond ASCII
// and names that are not UTF-8; a refusal is the same refusal.
TEST_F(ProjectFiles, ListDirTextIsTheListingsOwnText) {
  for (const std::string name :
       {"say \"hi\".txt", "back\\slash", "tab\there", "line\nbreak", "bell\x01\x1f", "sixteen bytes...\"then a quote",
        "\xE1\xBB\x87 ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", "\xF0\x9F\x98\x80.md", "bad\xFF\xFE.txt", "cut\xC3"})
    write("odd/" + name, "x");
  write("odd/sub/x", "x");
  for (const std::string folder : {"", "odd", "odd/sub"}) {
    SCOPED_TRACE(folder);
    auto value = list_dir(root(), folder);
    auto text = list_dir_text(root(), folder);
    ASSERT_TRUE(value) << value.error().text();
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(text->text, json::dump(*value));
    EXPECT_EQ(Json::parse(text->text), *value);
  }
  auto odd = list_dir(root(), "odd");
  EXPECT_EQ(odd->size(), 11u);
  for (const std::string refused : {"../x", "missing", "odd/sub/x"}) {
    EXPECT_EQ(list_dir_text(root(), refused).error().text(), list_dir(root(), refused).error().text()) << refused;
  }
}

// The order by lower-cased name, byte by byte, where names share their first eight bytes or one is a prefix of
// another, and with letters beyond ASCII; folders first whatever their names.
TEST_F(ProjectFiles, ListDirOrdersLongAndNonAsciiNames) {
  for (const char* name : {"abcdefghi", "ABCDEFGHa", "abcdefg", "abcdefgh", "e",
                           "\xE1\xBB\x86"
                           "b",
                           "\xE1\xBB\x87"
                           "a"})
    write(name, "x");
  write("zz-folder/x", "x");
  auto got = list_dir(root(), "");
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> names;
  for (const auto& e : *got) names.push_back(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"zz-folder", "abcdefg", "abcdefgh", "ABCDEFGHa", "abcdefghi", "e",
                                             "\xE1\xBB\x87"
                                             "a",
                                             "\xE1\xBB\x86"
                                             "b"}));
}

TEST_F(ProjectFiles, ReadFileTable) {
  const std::string limit(max_shown_bytes, 'a');
  write("exact.txt", limit);
  write("over.txt", limit + "a");
  write("utf16.txt", std::string("\xFF\xFE"
                                 "h\0i\0",
                                 6));
  write("utf16-nobom.txt", std::string("h\0i\0", 4));
  std::string late_zero(8000, 'z');
  late_zero += '\0';
  write("late-zero.txt", late_zero);
  std::string early_zero(7999, 'z');
  early_zero += '\0';
  write("early-zero.txt", early_zero);
  write("dir/inner.txt", "x");
  ASSERT_EQ(::symlink("dir", (root_path() / "dirlink").c_str()), 0);

  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> text;  // nullopt: not shown
    std::string reason_or_error;
  };
  const std::vector<Case> cases = {
      {"exactly 2 MiB is shown", "exact.txt", limit, ""},
      {"one byte more is not", "over.txt", std::nullopt, "File lớn hơn 2 MB – không hiển thị."},
      {"utf-16 with mark", "utf16.txt", "hi", ""},
      {"utf-16 without mark is binary", "utf16-nobom.txt", std::nullopt, "File nhị phân – không hiển thị."},
      {"zero byte at 8000", "late-zero.txt", late_zero, ""},
      {"zero byte at 7999", "early-zero.txt", std::nullopt, "File nhị phân – không hiển thị."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_file(root(), c.path);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ((*got)["path"], c.path);
    EXPECT_EQ((*got)["size"], fs::file_size(root_path() / c.path));
    if (c.text) {
      EXPECT_EQ((*got)["text"], *c.text);
      EXPECT_FALSE(got->contains("reason"));
    } else {
      EXPECT_EQ((*got)["text"], nullptr);
      EXPECT_EQ((*got)["reason"], c.reason_or_error);
    }
  }
  EXPECT_EQ(read_file(root(), "dir").error().text(), "Đây là thư mục.");
  EXPECT_EQ(read_file(root(), "dirlink").error().text(), "Đây là thư mục.");
  EXPECT_EQ(read_file(root(), "nope.txt").error().text(), "NOT_FOUND: nope.txt");
}

// The read works on the file it opened: one that grows past the limit between the size check and the read is never
// read past it, and a link to a large file outside swapped in after the path check tells nothing of that file.
// Another thread changes the files over and over while the panel reads them.
TEST_F(ProjectFiles, ReadFileLooksOnlyAtTheFileItOpened) {
  const std::string limit(max_shown_bytes, 'a');
  const std::string outside(max_shown_bytes + 7, 's');
  dir_.write("outside.txt", outside);
  const fs::path grow = write("grow.txt", limit);
  const fs::path doc = write("doc.txt", "doc");
  const fs::path parked = root_path() / "doc-real";
  const fs::path huge = dir_ / "outside.txt";

  struct Row {
    const char* name;
    std::function<void()> change;
    std::string path;
  };
  const std::vector<Row> rows = {
      {"a file grown between the check and the read",
       [&] {
         // Grows by a megabyte, then shrinks back to exactly the limit.
         const int fd = ::open(grow.c_str(), O_WRONLY | O_CLOEXEC);
         if (fd < 0) return;
         const std::string more(1 << 20, 'b');
         (void)!::pwrite(fd, more.data(), more.size(), static_cast<off_t>(max_shown_bytes));
         std::this_thread::yield();
         (void)!::ftruncate(fd, static_cast<off_t>(max_shown_bytes));
         ::close(fd);
       },
       "grow.txt"},
      {"a link to a large file outside swapped in",
       [&] {
         ::rename(doc.c_str(), parked.c_str());
         (void)!::symlink(huge.c_str(), doc.c_str());
         std::this_thread::yield();
         ::unlink(doc.c_str());
         ::rename(parked.c_str(), doc.c_str());
       },
       "doc.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<bool> done{false};
    std::thread changer([&] {
      for (int round = 0; round < 200000 && !done.load(); ++round) row.change();
    });
    for (int i = 0; i < 400; ++i) {
      auto got = read_file(root(), row.path);
      if (!got) continue;  // refused: the path or the open met the changed file
      const auto& text = (*got)["text"];
      EXPECT_NE((*got)["size"], outside.size());
      if (text.is_string()) {
        EXPECT_LE(text.get_ref<const std::string&>().size(), max_shown_bytes);
        EXPECT_EQ(text.get_ref<const std::string&>().find('s'), std::string::npos);
      }
    }
    done = true;
    changer.join();
  }
}

// Names that are not valid UTF-8 show with U+FFFD and so can look alike; the listing still gives each entry a path
// of its own, marks them as not operable, and a command given such a path refuses it instead of acting on another
// file. Valid names, U+FFFD in them included, list as before.
TEST_F(ProjectFiles, ListDirGivesNamesThatAreNotUtf8DistinctPaths) {
  const std::string fffd = "\xEF\xBF\xBD";
  write("bad\xFF.txt", "ff");
  write("bad\xFE.txt", "fe");
  write("bad" + fffd + ".txt", "valid");
  write("sub/x\xC3", "cut short");
  write("sub/y" + fffd + "\xFF", "mark and bad byte");
  write("clash/n\xFF", "bad");
  write("clash/n" + fffd + "FF", "valid name that reads like the other's path");
  struct Row {
    const char* name;
    std::string folder;
    std::map<std::string, bool> paths;  // path -> operable
  };
  const std::vector<Row> rows = {
      {"two names alike and a valid one",
       "",
       {{"bad" + fffd + "FF.txt", false},
        {"bad" + fffd + "FE.txt", false},
        {"bad" + fffd + ".txt", true},
        {"sub", true},
        {"clash", true}}},
      {"a cut sequence, and U+FFFD beside a bad byte",
       "sub",
       {{"sub/x" + fffd + "C3", false}, {"sub/y" + fffd + "EF" + fffd + "BF" + fffd + "BD" + fffd + "FF", false}}},
      {"a valid name equal to another's path",
       "clash",
       {{"clash/n" + fffd + "FF", true}, {"clash/n" + fffd + "FF" + fffd, false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = list_dir(root(), row.folder);
    ASSERT_TRUE(got) << got.error().text();
    std::map<std::string, bool> paths;
    for (const auto& e : *got) {
      const bool operable = !e.contains("operable");
      if (!operable) {
        EXPECT_EQ(e["operable"], false);
      }
      EXPECT_TRUE(paths.emplace(e["path"].get<std::string>(), operable).second) << "two entries, one path";
    }
    EXPECT_EQ(paths, row.paths);
  }
  // The name stays as shown before; a path the listing gave a name that is not UTF-8 is refused by the commands.
  auto top = list_dir(root(), "");
  ASSERT_TRUE(top);
  for (const auto& e : *top) {
    if (e.contains("operable")) {
      EXPECT_EQ(e["name"], "bad" + fffd + ".txt");
    }
  }
  EXPECT_EQ(read_file(root(), "bad" + fffd + "FF.txt").error().text(), files::lossy_name_text);
  EXPECT_EQ(delete_entry(root(), "bad" + fffd + "FE.txt").error().text(), files::lossy_name_text);
}

TEST_F(ProjectFiles, WriteFile) {
  write("f.txt", std::string("\xFF\xFE"
                             "o\0l\0d\0 \0t\0e\0x\0t\0",
                             18));
  ASSERT_TRUE(write_file(root(), "f.txt", "mới"));
  EXPECT_EQ(disk(root_path() / "f.txt"), "mới");
  EXPECT_EQ(write_file(root(), "new.txt", "x").error().text(), "NOT_FOUND: new.txt");
  EXPECT_FALSE(fs::exists(root_path() / "new.txt"));
  write("d/x", "");
  EXPECT_EQ(write_file(root(), "d", "x").error().text(), "Đây là thư mục.");

  // The file is replaced whole, its mode kept; a save through a link inside the project saves the file it names
  // and leaves the link a link.
  fs::permissions(root_path() / "f.txt", fs::perms(0750));
  ASSERT_EQ(::symlink("f.txt", (root_path() / "alias").c_str()), 0);
  ASSERT_TRUE(write_file(root(), "alias", "qua liên kết"));
  EXPECT_EQ(disk(root_path() / "f.txt"), "qua liên kết");
  EXPECT_EQ(fs::status(root_path() / "f.txt").permissions(), fs::perms(0750));
  EXPECT_TRUE(fs::is_symlink(root_path() / "alias"));
}

TEST_F(ProjectFiles, CreateEntryTable) {
  write("exists.txt", "");
  struct Case {
    const char* name;
    std::string path;
    bool is_dir;
    bool ok;
    std::string expected;  // the returned path or the error
  };
  const std::vector<Case> cases = {
      {"leading slash, missing parent", "/src/new.ts", false, true, "src/new.ts"},
      {"folder with parents", " \\\\a/b/c ", true, true, "a/b/c"},
      {"git store", ".git", true, false, "Đường dẫn không hợp lệ."},
      {"inside the git store", ".git/x", false, false, "Đường dẫn không hợp lệ."},
      {"dot form of the git store", "./.git/hooks", true, false, "Đường dẫn không hợp lệ."},
      {"a .git further down is fine", "sub/.git", false, true, "sub/.git"},
      {"empty", "  /", false, false, "Đường dẫn không hợp lệ."},
      {"exists", "exists.txt", false, false, "File hoặc thư mục này đã tồn tại."},
      {"outside", "../x", false, false, "DENIED_BY_POLICY: path is outside the project: ../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = create_entry(root(), c.path, c.is_dir);
    ASSERT_EQ(got.ok(), c.ok) << (got ? got->dump() : got.error().text());
    EXPECT_EQ(c.ok ? got->get<std::string>() : got.error().text(), c.expected);
  }
  EXPECT_TRUE(fs::is_regular_file(root_path() / "src/new.ts"));
  EXPECT_TRUE(fs::is_directory(root_path() / "a/b/c"));
  EXPECT_FALSE(fs::exists(root_path() / ".git"));
}

TEST_F(ProjectFiles, RenameEntry) {
  write("a.txt", "a");
  write("b.txt", "b");
  write("target/data", "keep");
  ASSERT_EQ(::symlink("target", (root_path() / "link").c_str()), 0);

  EXPECT_EQ(rename_entry(root(), "a.txt", "b.txt").error().text(), "Đích đã tồn tại.");
  EXPECT_EQ(rename_entry(root(), "a.txt", "./.git").error().text(), "Tên đích không hợp lệ.");
  EXPECT_EQ(rename_entry(root(), "a.txt", "  ").error().text(), "Tên đích không hợp lệ.");
  EXPECT_EQ(rename_entry(root(), "gone.txt", "c.txt").error().text(), "NOT_FOUND: gone.txt");

  auto moved = rename_entry(root(), " a.txt ", "/deep/er/A.txt");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, "deep/er/A.txt");
  EXPECT_EQ(disk(root_path() / "deep/er/A.txt"), "a");

  // The link is renamed; what it points to stays where it is.
  auto link = rename_entry(root(), "link", "link2");
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_TRUE(fs::is_symlink(root_path() / "link2"));
  EXPECT_TRUE(fs::is_directory(root_path() / "target"));
}

TEST_F(ProjectFiles, DeleteEntry) {
  write("target/data", "keep");
  write("folder/inner/x", "x");
  write("f.txt", "x");
  write(".git/config", "");
  ASSERT_EQ(::symlink("target", (root_path() / "link").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string error;  // empty: deleted
  };
  const std::vector<Case> cases = {
      {"root itself", ".", "Không thể xóa thư mục gốc dự án."},
      {"backslash git path", "\\.git\\config", "Không thể xóa mục này."},
      {"dot git", "./.git", "Không thể xóa mục này."},
      {"empty", " ", "Không thể xóa mục này."},
      {"missing", "nope", "NOT_FOUND: nope"},
      {"link to a folder", "link", ""},
      {"folder", "folder", ""},
      {"file", "/f.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = delete_entry(root(), c.path);
    ASSERT_EQ(got.ok(), c.error.empty()) << (got ? "" : got.error().text());
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  EXPECT_EQ(disk(root_path() / "target/data"), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_path() / "link")));
  EXPECT_FALSE(fs::exists(root_path() / "folder"));
  EXPECT_FALSE(fs::exists(root_path() / "f.txt"));
  EXPECT_TRUE(fs::exists(root_path() / ".git/config"));
}

TEST_F(ProjectFiles, RevealUsesTheOpener) {
  fs::path opened;
  auto ok = reveal(root(), [&](const fs::path& p) -> Status {
    opened = p;
    return {};
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(opened, fs::canonical(root_path()));
  auto failed = reveal(root(), [](const fs::path&) -> Status { return Error("no handler"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no handler");
}

}  // namespace
}  // namespace pelko::project
