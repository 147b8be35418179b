#pragma once
// How a JSON text too large to hand to the page in one script is cut into the parts the page takes one at a time.
// A list (a JSON array) is cut between its elements, so that every part is a list of its own which the page can
// parse and show while the rest comes; any other text is cut between characters, and the page joins the pieces
// before it parses them. Pure functions: no window needed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::desktop {

// What the page is handed whole, as one text in its script: larger texts are held and taken in parts of this size.
inline constexpr std::size_t kInlineBytes = 256 * 1024;
inline constexpr std::size_t kPartBytes = 256 * 1024;

// The parts of `text`, each at most `part_bytes` long unless one character is longer; never cut inside a UTF-8
// sequence. Joined again they are `text`.
inline std::vector<std::string> cut_text(std::string_view text, std::size_t part_bytes = kPartBytes) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    std::size_t end = std::min(part_bytes, text.size());
    if (end < text.size()) {
      std::size_t back = end;
      while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
      if (back > 0) {
        end = back;
      } else {
        // One character longer than a part: the part holds it whole.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      }
    }
    parts.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return parts;
}

// The elements of the JSON array `text` as lists of consecutive elements, each list at most about `part_bytes`
// long (one element longer than that is a list of its own); empty when `text` is not an array (then it is cut as
// text). The page's parts, concatenated, are the array's elements in order.
inline std::vector<std::string> cut_list(std::string_view text, std::size_t part_bytes = kPartBytes) {
  std::vector<std::string> parts;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  while (i < text.size() && space(text[i])) ++i;
  if (i >= text.size() || text[i] != '[') return parts;
  ++i;
  std::string part = "[";
  std::size_t depth = 0;
  bool in_string = false;
  std::size_t element = i;  // where the element being read began
  auto close_part = [&] {
    if (part.size() > 1) {
      part.back() == ',' ? void(part.back() = ']') : part.push_back(']');
      parts.push_back(std::move(part));
    }
    part = "[";
  };
  auto take_element = [&](std::size_t end) {
    std::string_view e = text.substr(element, end - element);
    while (!e.empty() && space(e.front())) e.remove_prefix(1);
    while (!e.empty() && space(e.back())) e.remove_suffix(1);
    if (e.empty()) return;
    if (part.size() > 1 && part.size() + e.size() + 1 > part_bytes) close_part();
    part.append(e);
    part.push_back(',');
  };
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') ++depth;
    else if ((c == ']' || c == '}') && depth > 0) --depth;
    else if (depth == 0 && (c == ',' || c == ']')) {
      take_element(i);
      element = i + 1;
      if (c == ']') {
        close_part();
        return parts;
      }
    }
  }
  return {};  // the array never closed: not a list after all
}

}  // namespace pelko::desktop
