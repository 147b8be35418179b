#include "desktop/delivery_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.hpp"

namespace pelko::desktop {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

// A text is cut between characters, never inside one, and its parts joined are the text.
TEST(DeliveryParts, TextIsCutBetweenCharacters) {
  const std::string text =
      "ab\xC3\xA9"
      "cd\xE1\xBB\x87"
      "e";  // "abécdệe": two- and three-byte characters
  for (std::size_t size = 1; size <= text.size() + 1; ++size) {
    const auto parts = cut_text(text, size);
    EXPECT_EQ(joined(parts), text) << size;
    for (const auto& p : parts) {
      EXPECT_FALSE(p.empty());
      EXPECT_NE(static_cast<unsigned char>(p.front()) & 0xC0, 0x80)
          << "a part begins inside a character, size " << size;
      if (size >= 3) {
        EXPECT_LE(p.size(), size);
      }
    }
  }
  EXPECT_TRUE(cut_text("").empty());
  EXPECT_EQ(cut_text("short", 100), std::vector<std::string>{"short"});
}

// A list is cut between its elements: every part is a list of its own, and the parts' elements are the list's in
// order, whatever the elements hold (brackets, commas and escaped quotes inside strings, nested values).
TEST(DeliveryParts, ListIsCutBetweenElements) {
  Json list = Json::array();
  for (int i = 0; i < 500; ++i) {
    list.push_back(Json{{"name", "f" + std::to_string(i) + (i % 7 == 0 ? "],\\\"{,[" : "")},
                        {"path", "a/b/" + std::to_string(i)},
                        {"dir", i % 3 == 0},
                        {"more", Json::array({1, Json::object({{"x", "]"}})})}});
  }
  const std::string text = json::dump(list);
  for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{4096}, text.size(), text.size() * 2}) {
    const auto parts = cut_list(text, size);
    ASSERT_FALSE(parts.empty()) << size;
    Json again = Json::array();
    for (const auto& p : parts) {
      auto part = json::parse(p);
      ASSERT_TRUE(part && part->is_array()) << p.substr(0, 80);
      EXPECT_FALSE(part->empty());
      // Within the size asked, unless one element is larger.
      if (part->size() > 1) {
        EXPECT_LE(p.size(), size);
      }
      for (auto& e : *part) again.push_back(std::move(e));
    }
    EXPECT_EQ(again, list) << size;
    if (size >= text.size()) {
      EXPECT_EQ(parts.size(), 1u);
    }
  }
}

// The elements as written, white space around them dropped; anything but a whole array is no list (cut as text).
TEST(DeliveryParts, WhatIsNotAListIsNotCutAsOne) {
  EXPECT_EQ(cut_list(" [ 1 , \"a\" ,{\"b\":[2]} ] ", 4), (std::vector<std::string>{"[1]", "[\"a\"]", "[{\"b\":[2]}]"}));
  EXPECT_EQ(cut_list("[]"), std::vector<std::string>{});
  for (const char* text : {"{\"a\":[1,2]}", "\"[1,2]\"", "[1,2", "", "12"}) EXPECT_TRUE(cut_list(text).empty()) << text;
}

}  // namespace
}  // namespace pelko::desktop
