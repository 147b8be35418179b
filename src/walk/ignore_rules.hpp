#pragma once
// The rules of one ignore file in git's syntax (".gitignore", ".ignore", "info/exclude", the global excludes
// file): "#" comments, blank lines, trailing spaces trimmed unless escaped, "\" escapes, "!" negation, a trailing
// "/" for folders only, a leading or inner "/" anchoring the pattern to the file's folder (otherwise the pattern
// is tested against the entry's name at any depth), "*" and "?" and "[…]" within one component, "**" across
// components, the last matching line winning. Patterns are compiled once; a pattern that git would never match
// (an unclosed "[", a dangling "\") never matches here either. Every general pattern runs on RE2, so an ignore
// file written by someone hostile cannot make a walk slow.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace pelko::walk {

enum class IgnoreMatch { None, Ignore, Keep };

class IgnoreRules {
 public:
  IgnoreRules() = default;
  static IgnoreRules parse(std::string_view text);
  // The rules of a file; a missing or unreadable file gives no rules.
  static IgnoreRules read_file(const std::string& path);

  // `rel` is the entry's path relative to the folder the rules belong to, "/"-separated, without a leading "/".
  IgnoreMatch match(std::string_view rel, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }

 private:
  enum class Kind { Exact, Suffix, Prefix, Regex, Never };
  struct Pattern {
    Kind kind = Kind::Never;
    bool negated = false;
    bool dir_only = false;
    bool basename = false;  // tested against the entry's name rather than its relative path
    std::string literal;
    std::shared_ptr<const re2::RE2> re;
  };
  static void add_line(std::vector<Pattern>& out, std::string_view line);
  std::vector<Pattern> patterns_;
};

}  // namespace pelko::walk
