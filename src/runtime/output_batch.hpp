#pragma once
// The output lines of a running command on their way to the page, gathered so that a command printing without
// pause costs the page a few events a second, not one per line. Used on one strand (the command's readers'): the
// lines waiting are sent together `interval` after the first of them arrived, or at once by finish(). What waits is
// bounded in lines and bytes; past the bound the oldest waiting lines go, and the sender is told how many went, so
// the page can say so. The newest line always stays, however long, and so do the first lines of the output (the
// head: what a command says first, its error or its banner), which are sent on their own before a gap.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace pelko::runtime {

struct OutputBounds {
  std::chrono::milliseconds interval{50};
  std::size_t max_lines = 400;
  std::size_t max_bytes = 256 * 1024;
  // The head: the first lines of the output while they number at most this many and weigh at most this much.
  std::size_t head_lines = 0;
  std::size_t head_bytes = 0;
};

template <class Line>
class OutputBatch : public std::enable_shared_from_this<OutputBatch<Line>> {
 public:
  // Called on the strand with the waiting lines, oldest first (never empty), and how many lines went before them
  // (the head, when lines went after it, is sent first on its own with none).
  using Send = std::function<void(std::vector<Line> lines, std::size_t left_out)>;
  // Told of the lines that go unsent, before the send that counts them (to say what went in another unit): `count`
  // lines like `line`, weighing `bytes` in all.
  using Dropped = std::function<void(const Line& line, std::size_t bytes, std::size_t count)>;

  OutputBatch(boost::asio::strand<boost::asio::any_io_executor> strand, OutputBounds bounds, Send send)
      : timer_(strand), bounds_(bounds), send_(std::move(send)) {}

  void on_dropped(Dropped dropped) { dropped_ = std::move(dropped); }

  // `bytes` is what the line weighs against the byte bound.
  void add(Line line, std::size_t bytes) {
    if (head_open_) {
      head_open_ = head_count_ < bounds_.head_lines && head_weight_ + bytes <= bounds_.head_bytes;
      if (head_open_) {
        ++head_count_;
        head_weight_ += bytes;
        ++held_;
      }
    }
    bytes_ += bytes;
    lines_.emplace_back(std::move(line), bytes);
    // The head does not count against the line bound: a flood's last max_lines lines arrive whole after it.
    while ((lines_.size() - held_ > bounds_.max_lines || bytes_ > bounds_.max_bytes) && lines_.size() > held_ + 1) {
      const auto gone = lines_.begin() + static_cast<std::ptrdiff_t>(held_);
      bytes_ -= gone->second;
      if (dropped_) dropped_(gone->first, gone->second, 1);
      lines_.erase(gone);
      ++left_out_;
    }
    arm();
  }

  // Of `coming` lines about to be added before the strand is left, how many at the front would surely go before
  // they are sent (the head is past, and the lines after them alone fill the bound): their caller need not make
  // them, only count them (`skip`).
  std::size_t going(std::size_t coming) const {
    return head_open_ || coming <= bounds_.max_lines ? 0 : coming - bounds_.max_lines;
  }

  // Counts `count` lines that go unsent without their text (lines `going` named), weighing `bytes` in all; `line`
  // carries what the counting needs.
  void skip(const Line& line, std::size_t bytes, std::size_t count = 1) {
    if (dropped_) dropped_(line, bytes, count);
    left_out_ += count;
    arm();
  }

  // Sends what waits now: the output is over.
  void finish() {
    timer_.cancel();
    send();
  }

 private:
  void arm() {
    if (armed_) return;
    armed_ = true;
    timer_.expires_after(bounds_.interval);
    timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      self->armed_ = false;
      if (!ec) self->send();
    });
  }

  void send() {
    if (lines_.empty()) return;
    const std::size_t left_out = std::exchange(left_out_, 0);
    const std::size_t held = std::exchange(held_, 0);
    auto take = [&](std::size_t n) {
      std::vector<Line> lines;
      lines.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        lines.push_back(std::move(lines_.front().first));
        lines_.pop_front();
      }
      return lines;
    };
    if (left_out > 0 && held > 0) send_(take(held), 0);
    bytes_ = 0;
    send_(take(lines_.size()), left_out);
  }

  boost::asio::steady_timer timer_;
  OutputBounds bounds_;
  Send send_;
  Dropped dropped_;
  std::deque<std::pair<Line, std::size_t>> lines_;
  std::size_t bytes_ = 0;
  std::size_t left_out_ = 0;
  bool armed_ = false;
  bool head_open_ = true;
  std::size_t head_count_ = 0;
  std::size_t head_weight_ = 0;
  std::size_t held_ = 0;  // lines of the head waiting at the front, which never go
};

}  // namespace pelko::runtime
