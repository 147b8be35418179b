#pragma once
// Splitting a text into lines: a whole text at once, or a stream fed in pieces.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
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

// What a stream's line longer than the limit becomes.
enum class LongLines {
  drop,    // one oversize line at its end; its bytes are skipped while they arrive, never held
  pieces,  // pieces of at most the limit (at least 4), cut between UTF-8 characters, as they arrive
};

struct LineRules {
  std::size_t max_line = std::numeric_limits<std::size_t>::max();  // bytes, without the line break
  LongLines long_lines = LongLines::drop;
  // Whether a "\r" ending the last line of a stream that ends without "\n" is removed like one before a "\n".
  bool strip_final_cr = true;
};

// One line (or piece of one) handed out by a LineSplitter. The text stays valid until the splitter is called again
// and while the input it was taken from is unchanged.
struct LineView {
  std::string_view text;  // empty when oversize
  bool oversize = false;  // LongLines::drop only: the line was longer than the limit and its text is gone
  bool more = false;      // LongLines::pieces only: a piece of a longer line, which goes on in the next one
};

// Lines of a stream read in pieces of any size, split at "\n" with a "\r" before it removed; a last line without
// "\n" is handed out at the end of the stream (nothing when the stream ends with "\n"). Each byte is looked at
// once, a line lying whole in one piece is handed out without a copy, and memory stays within the limit (plus a
// byte or two) whatever the length of a line. Where the pieces are cut never changes what comes out.
class LineSplitter {
 public:
  explicit LineSplitter(LineRules rules = {});

  void set_max_line(std::size_t max_line);

  // Takes bytes from the front of `input` up to the end of the next line (or piece) and hands it out; nullopt once
  // `input` is used up with the line still open. Call again with the same view until nullopt, then with the next
  // piece of the stream.
  std::optional<LineView> next(std::string_view& input);

  // At the end of the stream: what is left (call until nullopt).
  std::optional<LineView> finish();

 private:
  std::optional<LineView> hand_out_ended();
  std::optional<LineView> from_pending();
  std::size_t cut_at(std::string_view text) const;
  bool must_cut(std::string_view open_line) const;
  bool beyond(std::size_t size, std::size_t slack) const {
    return size > rules_.max_line && size - rules_.max_line > slack;
  }

  LineRules rules_;
  std::string pending_;    // the open line's bytes that arrived in earlier pieces
  std::size_t taken_ = 0;  // bytes at the front of pending_ handed out by the last call
  bool dropping_ = false;  // LongLines::drop: the open line is over the limit, its bytes are skipped
  bool ended_ = false;     // LongLines::pieces: pending_ is a whole line (break taken off) still being handed out
};

}  // namespace pelko
