#pragma once
// Reading a stream as lines split at "\n" (a "\r" before it removed; a last line without "\n" still counts),
// through an 8192-byte buffer. A line longer than the limit is discarded while it is read, never held whole: the
// reader then reports it as oversize; or, with LongLines::pieces, it is handed out in pieces of at most the limit,
// each but the last marked `more`. A read error ends the lines like the end of the stream.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/lines.hpp"

namespace pelko::cli {

struct Line {
  std::string text;       // empty when oversize
  bool oversize = false;  // longer than the limit; its text was dropped
  bool more = false;      // LongLines::pieces: a piece of a longer line, which goes on in the next one
};

template <class Stream>
class LineReader {
 public:
  // The stream is borrowed: it must outlive the reader.
  explicit LineReader(Stream& stream, std::size_t max_line = static_cast<std::size_t>(-1))
      : stream_(stream), lines_(LineRules{max_line}) {}
  LineReader(Stream& stream, LineRules rules) : stream_(stream), lines_(rules) {}
  // What is left of the last read points into the reader's own buffer.
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  void set_max_line(std::size_t max_line) { lines_.set_max_line(max_line); }

  // The next line, or nullopt at the end of the stream or on a read error.
  boost::asio::awaitable<std::optional<Line>> next() {
    for (;;) {
      if (auto line = lines_.next(input_)) co_return Line{std::string(line->text), line->oversize, line->more};
      if (ended_) {
        if (auto line = lines_.finish()) co_return Line{std::string(line->text), line->oversize, line->more};
        co_return std::nullopt;
      }
      auto [ec, n] = co_await stream_.async_read_some(boost::asio::buffer(buf_, sizeof buf_),
                                                      boost::asio::as_tuple(boost::asio::use_awaitable));
      input_ = std::string_view(buf_, n);
      if (ec) ended_ = true;
    }
  }

 private:
  Stream& stream_;
  LineSplitter lines_;
  char buf_[8192];
  std::string_view input_;
  bool ended_ = false;
};

}  // namespace pelko::cli
