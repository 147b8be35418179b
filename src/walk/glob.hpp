#pragma once
// Glob patterns over slash-separated relative paths, compiled to RE2 so that a hostile pattern can never make a
// match slow. The syntax:
//   "**" as a whole path component matches any number of whole components, none included ("**/x" matches "x"
//        and "a/b/x"; "x/**" matches everything below x but not x itself; "a/**/b" matches "a/b");
//   "*"  any run of characters, "/" included (so "**" inside a component is the same as "*");
//   "?"  one character, "/" included;
//   "[…]" a character class: "[!…]" or "[^…]" negates, "a-z" is a range, a "]" right after the opening (or
//        after its "!"/"^") is literal;
//   "{a,b,…}" alternatives (they may nest; "{}" and empty alternatives match the empty text);
//   "\" and every other character stand for themselves.
// An unclosed "[" or "{", a "}" without its "{", or an inverted range is a compile error. Matching is against
// the whole path and is case-sensitive; callers wanting case-insensitive matching lower-case both sides.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace re2 {
class RE2;
class RE2Set;
}  // namespace re2

namespace pelko::walk {

// The two dialects a glob is written in; one translator reads both.
enum class GlobSyntax {
  // The agents' tools and the deny list, as described above.
  Tool,
  // git's ignore files: "*", "?" and "[…]" never match "/" ("**" as a whole component as above); "\" takes the
  // character after it literally; "[…]" also takes POSIX classes ("[:alpha:]") and an inverted range matches
  // nothing; no "{…}". Bytes stand for themselves: the expression is for RE2's Latin-1 mode, so names that are not
  // UTF-8 match too. A trailing "\", an unclosed "[" or an unknown class is a compile error (git never matches
  // such a line).
  GitIgnore,
};

// The RE2 expression (without anchors) that a glob compiles to, or the reason it does not compile.
Result<std::string> glob_to_regex(std::string_view pattern, GlobSyntax syntax = GlobSyntax::Tool);

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);

  bool matches(std::string_view path) const;
  const std::string& pattern() const { return pattern_; }

 private:
  enum class Fast { None, Everything, Suffix, Exact };
  std::string pattern_;
  std::shared_ptr<const re2::RE2> re_;
  Fast fast_ = Fast::None;
  std::string literal_;  // the text of a Suffix or Exact fast path
};

// Several globs tested in one pass: matches when any of them matches the whole path.
class GlobSet {
 public:
  GlobSet() = default;
  // Compiles every pattern that compiles; the others are returned in `rejected` (when given) and left out.
  static GlobSet build(const std::vector<std::string>& patterns, std::vector<std::string>* rejected = nullptr);

  bool matches(std::string_view path) const;
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

 private:
  std::shared_ptr<const re2::RE2> re_;  // one alternation of every compiled glob
  std::vector<Glob> each_;              // used instead when the alternation is too large for one program
  std::size_t count_ = 0;
};

}  // namespace pelko::walk
