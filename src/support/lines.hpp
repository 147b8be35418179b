#pragma once
// Splitting a text into lines.
#include <string_view>

namespace pelko {

// Calls `line(piece)` for every piece of `text` between line feeds, in order, the piece after the last line feed
// included (empty when the text ends with one, so an empty text is one empty line). Carriage returns are kept.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      line(text.substr(start));
      return;
    }
    line(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace pelko
