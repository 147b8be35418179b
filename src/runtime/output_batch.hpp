#pragma once
// The output lines of a running command on their way to the page, gathered so that a command printing without
// pause costs the page a few events a second, not one per line. Used on one strand (the command's readers'): the
// lines waiting are sent together `interval` after the first of them arrived, or at once by finish(). What waits is
// bounded in lines and bytes; past the bound the oldest waiting lines go, and the sender is told how many went, so
// the page can say so. The newest line always stays, however long.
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
};

template <class Line>
class OutputBatch : public std::enable_shared_from_this<OutputBatch<Line>> {
 public:
  // Called on the strand with the waiting lines, oldest first (never empty), and how many older lines went.
  using Send = std::function<void(std::vector<Line> lines, std::size_t left_out)>;
  // Told of each line that goes unsent, before the send that counts it (to say what went in another unit).
  using Dropped = std::function<void(const Line& line, std::size_t bytes)>;

  OutputBatch(boost::asio::strand<boost::asio::any_io_executor> strand, OutputBounds bounds, Send send)
      : timer_(strand), bounds_(bounds), send_(std::move(send)) {}

  void on_dropped(Dropped dropped) { dropped_ = std::move(dropped); }

  // `bytes` is what the line weighs against the byte bound.
  void add(Line line, std::size_t bytes) {
    bytes_ += bytes;
    lines_.emplace_back(std::move(line), bytes);
    while (lines_.size() > bounds_.max_lines || (bytes_ > bounds_.max_bytes && lines_.size() > 1)) {
      bytes_ -= lines_.front().second;
      if (dropped_) dropped_(lines_.front().first, lines_.front().second);
      lines_.pop_front();
      ++left_out_;
    }
    if (armed_) return;
    armed_ = true;
    timer_.expires_after(bounds_.interval);
    timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      self->armed_ = false;
      if (!ec) self->send();
    });
  }

  // Sends what waits now: the output is over.
  void finish() {
    timer_.cancel();
    send();
  }

 private:
  void send() {
    if (lines_.empty()) return;
    std::vector<Line> lines;
    lines.reserve(lines_.size());
    for (auto& [line, _] : lines_) lines.push_back(std::move(line));
    lines_.clear();
    bytes_ = 0;
    const std::size_t left_out = std::exchange(left_out_, 0);
    send_(std::move(lines), left_out);
  }

  boost::asio::steady_timer timer_;
  OutputBounds bounds_;
  Send send_;
  Dropped dropped_;
  std::deque<std::pair<Line, std::size_t>> lines_;
  std::size_t bytes_ = 0;
  std::size_t left_out_ = 0;
  bool armed_ = false;
};

}  // namespace pelko::runtime
