#pragma once
// Finding a fixed text in a byte buffer, exactly or with the ASCII letters compared without case: the inner loop
// of the project search and of the agent's grep. Candidates are picked sixteen bytes at a time by two bytes of the
// needle (the two least common in source text) and then confirmed, so a search runs near memory speed whatever
// byte the needle starts with.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pelko::substring {

class Finder {
 public:
  // `needle` must not be empty. With `ascii_nocase`, an ASCII letter of the needle matches itself in either case;
  // every other byte matches only itself.
  Finder(std::string_view needle, bool ascii_nocase);

  // The offset of the first occurrence that starts at or after `from`, or npos.
  std::size_t find(std::string_view hay, std::size_t from = 0) const;
  std::size_t size() const { return needle_.size(); }

  static constexpr std::size_t npos = std::string_view::npos;

 private:
  bool equal_at(const char* at) const;

  std::string needle_;                  // ASCII letters lower-cased when the search ignores their case
  std::string fold_;                    // per needle byte: 0x20 where a letter matches either case, else 0
  std::size_t first_ = 0, second_ = 0;  // the offsets of the two bytes that pick candidates (first_ <= second_)
};

// True when every byte is below 0x80.
bool is_ascii(std::string_view bytes);

// How many times the byte `c` occurs in `bytes` (sixteen bytes at a time: a search numbers its lines with it).
std::size_t count_byte(std::string_view bytes, char c);

}  // namespace pelko::substring
