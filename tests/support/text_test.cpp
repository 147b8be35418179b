/*
 * Tests the text helpers on ASCII and multi-byte input: lowercasing that leaves invalid bytes
 * alone, trimming of non-ASCII spaces, cuts and prefixes that keep whole characters, lossy repair
 * and UTF-8 validation.
 */
#include <gtest/gtest.h>

#include "support/text.hpp"

namespace pelko::text {
namespace {

TEST(Text, LowerTrimCutAndLossy) {
  EXPECT_EQ(to_lower("Certs/Server.PEM"), "certs/server.pem");
  EXPECT_EQ(to_lower("ÉCOLE ĐÀ"), "école đà");
  EXPECT_EQ(to_lower("bad\xFF"), "bad\xFF");
  EXPECT_EQ(trim("\xE3\x80\x80 \t x y\n\xC2\xA0"), "x y");
  EXPECT_EQ(trim("   "), "");
  // The byte limit falls inside a multi-byte character, so the cut steps back and keeps only the
  // whole character before it.
  EXPECT_EQ(cut_at_boundary("a\xC3\xA9", 2), "a");
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(utf8_lossy("ok\xC3"), "ok\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

}  // namespace
}  // namespace pelko::text
