#include "files/confine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/whole_file.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::files {
namespace {

namespace fs = std::filesystem;
using Kind = CappedFile::Kind;

// One road reads a file whole under a cap (the file panel, skills, the diff): what it does with what it finds.
TEST(ReadCapped, ReadsOnlyARegularFileUpToTheCapBeneathTheRoot) {
  testing::TempDir t;
  t.write("root/small.txt", "xin chào");
  t.write("root/exact.txt", std::string(16, 'a'));
  t.write("root/over.txt", std::string(17, 'a'));
  t.write("root/empty.txt", "");
  t.write("outside.txt", "secret");
  const auto root = fs::canonical(t.path() / "root");
  fs::create_directories(root / "folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_symlink("small.txt", root / "inside-link");
  fs::create_symlink("../outside.txt", root / "outside-link");

  struct Case {
    const char* rel;
    Kind kind;
    std::string bytes;
    std::uint64_t size;
  } cases[] = {
      {"small.txt", Kind::Bytes, "xin chào", 9},
      {"exact.txt", Kind::Bytes, std::string(16, 'a'), 16},
      {"over.txt", Kind::TooLarge, "", 17},
      {"empty.txt", Kind::Bytes, "", 0},
      {"folder", Kind::Folder, "", 0},
      {"pipe", Kind::NotRegular, "", 0},
      {"inside-link", Kind::Bytes, "xin chào", 9},
  };
  for (const auto& c : cases) {
    auto read = read_capped(root, c.rel, 16);
    ASSERT_TRUE(read) << c.rel << ": " << read.error().full();
    EXPECT_EQ(read->kind, c.kind) << c.rel;
    EXPECT_EQ(read->bytes, c.bytes) << c.rel;
    if (c.kind != Kind::Folder) {
      EXPECT_EQ(read->size, c.size) << c.rel;
    }
  }
  // Failures are the system's: nothing there, or a link that leaves the root.
  for (const char* rel : {"missing.txt", "outside-link"}) EXPECT_FALSE(read_capped(root, rel, 16)) << rel;
}

}  // namespace
}  // namespace pelko::files
