/*
 * Checks that the tool catalogue dumps byte for byte to the stored fixture and that lookup accepts
 * only exact, case-sensitive names.
 */
#include "bridge/catalogue.hpp"

#include <gtest/gtest.h>

#include "helpers/temp_dir.hpp"

namespace pelko::bridge {
namespace {

TEST(Catalogue, IsByteExact) {
  EXPECT_EQ(json::dump(tool_catalogue()), testing::read_file(PELKO_FIXTURES_DIR "/bridge/catalogue.json"));
}

TEST(Catalogue, NamesMatchExactly) {
  for (const char* name : {"workspace_info", "read_file", "get_diff"}) EXPECT_TRUE(is_catalogue_tool(name)) << name;
  // Case, trailing space, the empty name and prefixed forms are all refused.
  for (const char* name : {"Read_file", "read_file ", "", "mcp__ws__read_file", "Bash"})
    EXPECT_FALSE(is_catalogue_tool(name)) << name;
}

}  // namespace
}  // namespace pelko::bridge
