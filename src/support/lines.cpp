#include "support/lines.hpp"

#include <algorithm>
#include <cstring>

namespace pelko {
namespace {

// A piece always has room for a whole UTF-8 character.
constexpr std::size_t kSmallestPiece = 4;

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

LineSplitter::LineSplitter(LineRules rules) : rules_(rules) { set_max_line(rules.max_line); }

void LineSplitter::set_max_line(std::size_t max_line) {
  rules_.max_line = rules_.long_lines == LongLines::pieces ? std::max(max_line, kSmallestPiece) : max_line;
}

// The length of the first piece of `text`, which is longer than the limit: the limit, less the start of a UTF-8
// sequence the limit would split.
std::size_t LineSplitter::cut_at(std::string_view text) const {
  std::size_t cut = rules_.max_line;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut == 0 ? rules_.max_line : cut;
}

// Whether an open line (no "\n" seen yet) is already known to be longer than the limit. One byte over it is not
// enough when that byte is a "\r": a "\n" may follow and make it the line break.
bool LineSplitter::must_cut(std::string_view open_line) const {
  return beyond(open_line.size(), 1) || (beyond(open_line.size(), 0) && open_line.back() != '\r');
}

std::optional<LineView> LineSplitter::hand_out_ended() {
  if (beyond(pending_.size(), 0)) {
    taken_ = cut_at(pending_);
    return LineView{std::string_view(pending_).substr(0, taken_), false, true};
  }
  ended_ = false;
  taken_ = pending_.size();
  return LineView{pending_};
}

std::optional<LineView> LineSplitter::from_pending() {
  taken_ = pending_.size();
  if (beyond(pending_.size(), 0)) return LineView{{}, true};
  return LineView{pending_};
}

std::optional<LineView> LineSplitter::next(std::string_view& input) {
  if (taken_ > 0) {
    pending_.erase(0, taken_);
    taken_ = 0;
  }
  const bool pieces = rules_.long_lines == LongLines::pieces;
  for (;;) {
    if (ended_) return hand_out_ended();
    if (input.empty()) return std::nullopt;
    const void* nl = std::memchr(input.data(), '\n', input.size());
    const std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - input.data()) : input.size();
    const std::string_view run = input.substr(0, len);

    if (pending_.empty() && !dropping_) {
      // Nothing held: the line is handed out from the input itself when it lies there whole.
      if (pieces) {
        const std::string_view line = nl ? without_cr(run) : run;
        if (nl ? beyond(line.size(), 0) : must_cut(run)) {
          const auto cut = cut_at(run);
          input.remove_prefix(cut);
          return LineView{run.substr(0, cut), false, true};
        }
        if (nl) {
          input.remove_prefix(len + 1);
          return LineView{line};
        }
      } else if (nl) {
        input.remove_prefix(len + 1);
        const std::string_view line = without_cr(run);
        if (beyond(run.size(), 1) || beyond(line.size(), 0)) return LineView{{}, true};
        return LineView{line};
      } else if (beyond(run.size(), 1)) {
        dropping_ = true;
        input = {};
        return std::nullopt;
      }
      pending_.assign(run);
      input = {};
      return std::nullopt;
    }

    if (dropping_) {
      input.remove_prefix(nl ? len + 1 : len);
      if (!nl) return std::nullopt;
      dropping_ = false;
      return LineView{{}, true};
    }

    if (!pieces) {
      input.remove_prefix(nl ? len + 1 : len);
      // One byte over the limit is kept so that a "\r" before the "\n" can still be removed.
      if (beyond(pending_.size() + run.size(), 1)) {
        pending_.clear();
        pending_.shrink_to_fit();
        if (!nl) {
          dropping_ = true;
          return std::nullopt;
        }
        return LineView{{}, true};
      }
      pending_.append(run);
      if (!nl) return std::nullopt;
      if (pending_.back() == '\r') pending_.pop_back();
      return from_pending();
    }

    // Pieces: at most two bytes over the limit are held before a piece goes.
    const std::size_t held_at_most = rules_.max_line > std::string::npos - 2 ? std::string::npos : rules_.max_line + 2;
    const std::size_t take = std::min(run.size(), held_at_most - pending_.size());
    pending_.append(run.substr(0, take));
    input.remove_prefix(take);
    if (take == run.size() && nl) {
      input.remove_prefix(1);
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      ended_ = true;
      continue;
    }
    if (must_cut(pending_)) {
      taken_ = cut_at(pending_);
      return LineView{std::string_view(pending_).substr(0, taken_), false, true};
    }
  }
}

std::optional<LineView> LineSplitter::finish() {
  if (taken_ > 0) {
    pending_.erase(0, taken_);
    taken_ = 0;
  }
  if (ended_) return hand_out_ended();
  if (dropping_) {
    dropping_ = false;
    return LineView{{}, true};
  }
  if (pending_.empty()) return std::nullopt;
  if (rules_.strip_final_cr && pending_.back() == '\r') pending_.pop_back();
  if (rules_.long_lines == LongLines::pieces) {
    ended_ = true;
    return hand_out_ended();
  }
  return from_pending();
}

}  // namespace pelko
