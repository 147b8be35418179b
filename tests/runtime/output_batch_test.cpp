#include "runtime/output_batch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace pelko::runtime {
namespace {

struct Sent {
  std::vector<std::string> lines;
  std::size_t left_out = 0;
};

// Adds lines of the given sizes ("1", "2", … padded to the size) to a batch whose timer never fires within the test,
// then finishes it: what it sent.
std::vector<Sent> feed(OutputBounds bounds, const std::vector<std::size_t>& sizes) {
  Runtime rt{1, 1};
  auto strand = asio::make_strand(rt.executor());
  std::vector<Sent> sent;
  auto run = [&]() -> asio::awaitable<void> {
    auto batch = std::make_shared<OutputBatch<std::string>>(strand, bounds,
                                                            [&](std::vector<std::string> lines, std::size_t left_out) {
                                                              sent.push_back({std::move(lines), left_out});
                                                            });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string line = std::to_string(i + 1);
      line.resize(std::max(line.size(), sizes[i]), '.');
      batch->add(std::move(line), sizes[i]);
    }
    batch->finish();
    co_return;
  };
  asio::co_spawn(strand, run(), asio::use_future).get();
  return sent;
}

std::vector<std::string> numbered(std::size_t from, std::size_t to, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = from; i <= to; ++i) {
    std::string line = std::to_string(i);
    line.resize(std::max(line.size(), size), '.');
    out.push_back(line);
  }
  return out;
}

TEST(OutputBatch, KeepsTheNewestLinesWithinBothBoundsAndCountsTheRest) {
  constexpr std::chrono::hours never{1};
  struct Case {
    const char* name;
    std::size_t count, size;  // lines added, each of this many bytes
    std::size_t first_kept;   // the first line sent (1 = all of them)
  };
  const OutputBounds bounds{never, 10, 100};
  const Case cases[] = {
      {"as many lines as the bound", 10, 10, 1}, {"one line more", 11, 9, 2}, {"a flood of lines", 1000, 1, 991},
      {"exactly the bytes", 4, 25, 1},           {"a byte over", 4, 26, 2},   {"long lines", 50, 30, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = feed(bounds, std::vector<std::size_t>(c.count, c.size));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].lines, numbered(c.first_kept, c.count, c.size));
    EXPECT_EQ(sent[0].left_out, c.first_kept - 1);
  }
}

TEST(OutputBatch, TheNewestLineStaysHoweverLong) {
  auto sent = feed({std::chrono::hours(1), 10, 100}, {5, 5, 1000});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].lines, numbered(3, 3, 1000));
  EXPECT_EQ(sent[0].left_out, 2u);
}

TEST(OutputBatch, NothingWaitingSendsNothing) { EXPECT_TRUE(feed({}, {}).empty()); }

}  // namespace
}  // namespace pelko::runtime
