// The searches' read buffer: a whole file up to the limit and nothing past it, whatever its size against the first
// read, and a larger file's pages never handed to another reader while they are in use.
#include "platform/read_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "platform/file_io.hpp"

namespace pelko::platform {
namespace {

constexpr std::uint64_t kMax = 1'000'000;

// A text of `size` bytes that differs with `seed` all along.
std::string filler(std::size_t size, int seed) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i / 7 + seed) % 26);
  return text;
}

std::optional<std::string> read_whole(ReadBuffer& buffer, const std::filesystem::path& path, std::uint64_t max) {
  auto fd = open_path(path.native(), O_RDONLY | O_NONBLOCK);
  EXPECT_TRUE(fd.ok()) << path;
  if (!fd) return std::nullopt;
  auto bytes = buffer.read_regular(fd->get(), max);
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

TEST(ReadBuffer, WholeFilesUpToTheLimitByTheTable) {
  testing::TempDir t;
  ReadBuffer buffer;
  struct Case {
    std::size_t size;
    std::uint64_t max;
    bool read;
  };
  // Around the first read (64 KiB), the limit, and a small file after a large one in the same buffer.
  const Case cases[] = {{0, kMax, true},         {1, kMax, true},          {65535, kMax, true},  {65536, kMax, true},
                        {65537, kMax, true},     {300'000, kMax, true},    {12, kMax, true},     {kMax, kMax, true},
                        {kMax + 1, kMax, false}, {2'500'000, kMax, false}, {100, 99, false},     {100, 100, true},
                        {65536, 65535, false},   {65536, 65536, true},     {65537, 65536, false}};
  int seed = 0;
  for (const auto& c : cases) {
    const std::string text = filler(c.size, ++seed);
    const auto path = t.write("f" + std::to_string(seed), text);
    const auto got = read_whole(buffer, path, c.max);
    ASSERT_EQ(got.has_value(), c.read) << c.size << " of at most " << c.max;
    if (c.read) {
      EXPECT_TRUE(*got == text) << c.size << " of at most " << c.max;
    }
  }
  // A folder is not a file that can be read.
  auto folder = open_path(t.path().native(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(folder.ok());
  EXPECT_FALSE(buffer.read_regular(folder->get(), kMax).has_value());
}

// Readers on several threads read large files at once, each its own, many times over, releasing each after use:
// every read gives its own file's bytes, so no two readers ever share the pages of a file in use.
TEST(ReadBuffer, LargeFilesReadAtOnceOnSeveralThreadsKeepTheirOwnBytes) {
  testing::TempDir t;
  constexpr int kThreads = 6;
  std::vector<std::string> texts;
  for (int i = 0; i < kThreads; ++i) {
    texts.push_back(filler(70'000 + 40'000 * i, i));
    t.write("big" + std::to_string(i), texts.back());
  }
  t.write("small", "small\n");
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ReadBuffer buffer;
      for (int round = 0; round < 30; ++round) {
        const int which = (i + round) % kThreads;
        auto got = read_whole(buffer, t / ("big" + std::to_string(which)), kMax);
        if (!got || *got != texts[which]) ++wrong[i];
        if (round % 3 == 0) buffer.release();
        auto small = read_whole(buffer, t / "small", kMax);
        if (!small || *small != "small\n") ++wrong[i];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace pelko::platform
