/*
 * Tests the unicode helpers on ASCII, Vietnamese and Greek text: lowercasing, trimming of
 * non-ASCII spaces, character-counted prefixes, lossy repair of invalid bytes and UTF-8
 * validation.
 */
#include "support/unicode.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, LowerTrimCut) {
  using namespace pelko::unicode;
  EXPECT_EQ(lower("Main.RS"), "main.rs");
  EXPECT_EQ(lower("ĐƯỜNG Dẫn"), "đường dẫn");
  EXPECT_EQ(lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(trim("\xC2\xA0\u3000 a b \t\n"), "a b");
  EXPECT_EQ(trim(" \xE2\x80\x83"), "");
  // The invalid byte is kept, and only the space after it is trimmed.
  EXPECT_EQ(trim("a\xff "), "a\xff");
  EXPECT_EQ(first_chars("ñañb", 3), "ñañ");
  // Asking for more characters than exist returns the whole string.
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(lossy("a\xff"
                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(is_valid_utf8("đ"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
}

}  // namespace
