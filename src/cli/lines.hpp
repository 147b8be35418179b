#pragma once
// Reading a stream as lines split at "\n" (a "\r" before it removed; a last line without "\n" still counts),
// through an 8192-byte buffer. A line longer than the limit is discarded while it is read, never held whole: the
// reader then reports it as oversize. A read error ends the lines like the end of the stream.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace pelko::cli {

struct Line {
  std::string text;       // empty when oversize
  bool oversize = false;  // longer than the limit; its text was dropped
};

template <class Stream>
class LineReader {
 public:
  // The stream is borrowed: it must outlive the reader.
  explicit LineReader(Stream& stream, std::size_t max_line = static_cast<std::size_t>(-1))
      : stream_(stream), max_line_(max_line) {}

  void set_max_line(std::size_t max_line) { max_line_ = max_line; }

  // The next line, or nullopt at the end of the stream or on a read error.
  boost::asio::awaitable<std::optional<Line>> next() {
    for (;;) {
      if (auto line = take_line()) co_return line;
      if (ended_) {
        if (pending_.empty() && !dropping_) co_return std::nullopt;
        co_return finish();
      }
      auto [ec, n] = co_await stream_.async_read_some(boost::asio::buffer(buf_, sizeof buf_),
                                                      boost::asio::as_tuple(boost::asio::use_awaitable));
      start_ = 0;
      end_ = n;
      if (ec) ended_ = true;
    }
  }

 private:
  // Moves buffered bytes into the pending line; returns a line once a "\n" is seen.
  std::optional<Line> take_line() {
    while (start_ < end_) {
      const char* begin = buf_ + start_;
      const void* nl = std::memchr(begin, '\n', end_ - start_);
      const std::size_t len = nl ? static_cast<const char*>(nl) - begin : end_ - start_;
      append(begin, len);
      start_ += len;
      if (nl) {
        ++start_;
        return finish();
      }
    }
    return std::nullopt;
  }

  void append(const char* data, std::size_t len) {
    if (dropping_) return;
    // One byte over the limit is kept so that a "\r" before the "\n" can still be removed.
    if (pending_.size() + len > max_line_ + 1 && max_line_ != static_cast<std::size_t>(-1)) {
      dropping_ = true;
      pending_.clear();
      pending_.shrink_to_fit();
      return;
    }
    pending_.append(data, len);
  }

  Line finish() {
    Line line;
    if (dropping_) {
      line.oversize = true;
    } else {
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      if (pending_.size() > max_line_) line.oversize = true;
      else line.text = std::move(pending_);
    }
    pending_.clear();
    dropping_ = false;
    return line;
  }

  Stream& stream_;
  std::size_t max_line_;
  char buf_[8192];
  std::size_t start_ = 0, end_ = 0;
  std::string pending_;
  bool dropping_ = false;
  bool ended_ = false;
};

}  // namespace pelko::cli
