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
// then finishes it: what it sent. With `counted`, a line the batch says goes (all the lines fed being added in one
// turn) is only counted, as a reader of a flood does.
std::vector<Sent> feed(OutputBounds bounds, const std::vector<std::size_t>& sizes, bool counted = false) {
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
      if (counted && batch->going(sizes.size() - i) > 0) batch->skip({}, sizes[i]);
      else batch->add(std::move(line), sizes[i]);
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

TEST(OutputBatch, TheFirstLinesStayAndGoFirstOnTheirOwn) {
  constexpr std::chrono::hours never{1};
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<Sent> sent;
  };
  // At most 10 lines besides the head and 100 bytes wait; the head is the first 3 lines within 20 bytes.
  const OutputBounds bounds{never, 10, 100, 3, 20};
  const auto sizes = [](std::size_t first, std::size_t n, std::size_t rest) {
    std::vector<std::size_t> out(n, rest);
    out[0] = first;
    return out;
  };
  const Case cases[] = {
      {"nothing goes: one send", sizes(1, 10, 1), {{numbered(1, 10, 1), 0}}},
      {"a flood: the head, then the last lines",
       sizes(1, 1000, 1),
       {{numbered(1, 3, 1), 0}, {numbered(991, 1000, 1), 987}}},
      {"a heavy flood: the head, then the last lines within the bytes",
       sizes(1, 1000, 40),
       {{numbered(1, 1, 1), 0}, {numbered(999, 1000, 40), 997}}},
      {"a first line too heavy for the head: no head", sizes(30, 1000, 1), {{numbered(991, 1000, 1), 990}}},
      {"the head ends at its weight",
       sizes(15, 1000, 5),
       {{{numbered(1, 1, 15)[0], numbered(2, 2, 5)[0]}, 0}, {numbered(991, 1000, 5), 988}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool counted : {false, true}) {
      SCOPED_TRACE(counted ? "the lines that go counted only" : "every line added");
      auto sent = feed(bounds, c.sizes, counted);
      ASSERT_EQ(sent.size(), c.sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].lines, c.sent[i].lines) << i;
        EXPECT_EQ(sent[i].left_out, c.sent[i].left_out) << i;
      }
    }
  }
}

TEST(OutputBatch, NothingWaitingSendsNothing) { EXPECT_TRUE(feed({}, {}).empty()); }

}  // namespace
}  // namespace pelko::runtime
