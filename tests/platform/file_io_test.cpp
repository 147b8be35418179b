// The file calls the rest of the app acts through: what a listing reports, and that each failure carries the
// system's error number for the callers that act on it.
#include "platform/file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "platform/beneath.hpp"

namespace pelko::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, FileKind>> listing(int dir_fd) {
  std::vector<std::pair<std::string, FileKind>> out;
  auto listed = list_folder(dir_fd, [&out](std::string_view name, FileKind kind) { out.emplace_back(name, kind); });
  EXPECT_TRUE(listed.ok());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FileIo, ListFolderGivesEachEntryItsKindAndStartsOverEachTime) {
  testing::TempDir t;
  t.write("a.txt", "x");
  fs::create_directory(t / "sub");
  fs::create_symlink("sub", t / "link");
  auto dir = open_path(t.path().native(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir.ok());
  const std::vector<std::pair<std::string, FileKind>> expected = {
      {"a.txt", FileKind::File}, {"link", FileKind::Link}, {"sub", FileKind::Folder}};
  EXPECT_EQ(listing(dir->get()), expected);
  // The same descriptor listed again (its position is shared with the listing's copy) still lists everything.
  EXPECT_EQ(listing(dir->get()), expected);
}

// The error of a call expected to fail.
template <class R>
Error failure(R result) {
  return result.ok() ? Error("succeeded") : std::move(result).error();
}

TEST(FileIo, FailuresCarryTheSystemsNumber) {
  testing::TempDir t;
  t.write("a.txt", "x");
  t.write("b.txt", "y");
  fs::create_symlink("a.txt", t / "link");
  auto dir = open_path(t.path().native(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir.ok());
  auto file = open_at(dir->get(), "a.txt", O_RDONLY);
  ASSERT_TRUE(file.ok());

  const std::map<std::string, std::pair<Error, int>> cases = {
      {"missing file", {failure(open_path((t / "none").native(), O_RDONLY)), ENOENT}},
      {"link refused", {failure(open_at(dir->get(), "link", O_RDONLY | O_NOFOLLOW)), ELOOP}},
      {"listing a file", {failure(list_folder(file->get(), [](std::string_view, FileKind) {})), ENOTDIR}},
      {"rename onto a file", {failure(rename_at(dir->get(), "a.txt", dir->get(), "b.txt", Overwrite::Never)), EEXIST}},
      {"remove a file as a folder", {failure(remove_at(dir->get(), "a.txt", true)), ENOTDIR}},
  };
  for (const auto& [name, c] : cases) {
    EXPECT_EQ(errno_of(c.first), c.second) << name;
    EXPECT_EQ(c.first.text(), errno_error(c.second).text()) << name;
  }
  EXPECT_EQ(errno_of(Error("plain")), 0);
  EXPECT_EQ(testing::read_file(t / "b.txt"), "y");
}

TEST(FileIo, ReadUpToStopsAtTheLimitOrTheEnd) {
  testing::TempDir t;
  const std::string text(100'000, 'z');
  t.write("big", text);
  for (std::size_t max : {std::size_t{0}, std::size_t{10}, std::size_t{70'000}, std::string::npos}) {
    auto fd = open_path((t / "big").native(), O_RDONLY);
    ASSERT_TRUE(fd.ok());
    auto read = read_up_to(fd->get(), max);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, text.substr(0, max)) << max;
  }
}

// The system reads a path up to its first NUL, so "old.txt\0<anything>" would open old.txt and a folder made as
// "new\0x" would be "new". Every open beneath a folder refuses such a path or root instead, and makes nothing.
TEST(FileIo, OpeningBeneathRefusesAPathHoldingANul) {
  using namespace std::string_literals;
  testing::TempDir t;
  t.write("root/old.txt", "old");
  t.write("root/sub/x", "x");
  const std::string root = fs::canonical(t / "root").native();
  const struct {
    const char* name;
    Result<UniqueFd> got;
  } cases[] = {
      {"open_beneath", open_beneath(root, "old.txt\0/../../x"s, O_RDONLY)},
      {"open_beneath creating", open_beneath(root, "made.txt\0x"s, O_WRONLY | O_CREAT, 0644)},
      {"open_beneath_exact", open_beneath_exact(root, "old.txt\0x"s, O_RDONLY)},
      {"open_dir_beneath", open_dir_beneath(root, "sub\0x"s, false)},
      {"open_dir_beneath creating", open_dir_beneath(root, "new\0x"s, true)},
      {"a root holding a NUL", open_beneath(root + "\0/sub"s, "x", O_RDONLY)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.name;
    EXPECT_EQ(errno_of(c.got.error()), EINVAL) << c.name;
  }
  EXPECT_FALSE(fs::exists(t / "root/made.txt"));
  EXPECT_FALSE(fs::exists(t / "root/new"));
}

}  // namespace
}  // namespace pelko::platform
