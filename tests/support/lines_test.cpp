#include "support/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelko {
namespace {

TEST(Lines, SplitByTheTable) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"one", {"one"}},
      {"one\n", {"one", ""}},
      {"one\ntwo", {"one", "two"}},
      {"\n\n", {"", "", ""}},
      {"a\r\nb\r", {"a\r", "b\r"}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for_each_line(c.text, [&](std::string_view line) { got.emplace_back(line); });
    EXPECT_EQ(got, c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace pelko
