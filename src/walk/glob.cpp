#include "walk/glob.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "support/try.hpp"

namespace pelko::walk {
namespace {

// Reads one UTF-8 code point at `i`; a malformed byte stands for itself (it is matched as that byte's code point
// would be after lossy conversion, which never happens for the paths we see).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      cp = b;
      len = 1;
      break;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

std::string class_char(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  return buf;
}

class Translator {
 public:
  Translator(std::string_view p, GlobSyntax syntax) : p_(p), git_(syntax == GlobSyntax::GitIgnore) {}

  Result<std::string> run() {
    std::string out;
    int depth = 0;
    std::size_t i = 0;
    while (i < p_.size()) {
      char c = p_[i];
      if (c == '*') {
        std::size_t j = i;
        while (j < p_.size() && p_[j] == '*') ++j;
        bool double_star = j - i >= 2;
        bool starts_component = i == 0 || p_[i - 1] == '/';
        bool ends_component = j == p_.size() || p_[j] == '/';
        if (double_star && starts_component && ends_component && depth == 0) {
          if (j == p_.size()) {
            // "**" at the end: after a "/" it needs something below (the "/" is already out), alone it is all.
            out += ".*";
            i = j;
          } else {
            // "**/" matches zero or more whole components with their slashes.
            out += "(?:.*/)?";
            i = j + 1;
          }
          continue;
        }
        out += git_ ? "[^/]*" : ".*";
        i = j;
        continue;
      }
      if (c == '?') {
        out += git_ ? "[^/]" : ".";
        ++i;
        continue;
      }
      if (c == '[') {
        auto cls = parse_class(i);
        if (!cls) return cls.error();
        out += *cls;
        continue;
      }
      if (git_) {
        // A byte for itself; "\" takes the next one.
        if (c == '\\') {
          if (i + 1 >= p_.size()) return Error("trailing backslash");
          c = p_[i + 1];
          i += 2;
        } else {
          ++i;
        }
        out += class_char(static_cast<unsigned char>(c));
        continue;
      }
      if (c == '{') {
        ++depth;
        out += "(?:";
        ++i;
        continue;
      }
      if (c == '}') {
        if (depth == 0) return Error("unopened alternative group");
        --depth;
        out += ')';
        ++i;
        continue;
      }
      if (c == ',' && depth > 0) {
        out += '|';
        ++i;
        continue;
      }
      std::size_t start = i;
      next_code_point(p_, i);
      out += RE2::QuoteMeta(re2::StringPiece(p_.data() + start, i - start));
    }
    if (depth != 0) return Error("unclosed alternative group");
    return out;
  }

 private:
  // Parses "[…]" starting at `i` (on the "["), leaves `i` after the closing "]". The tools' classes hold code
  // points; git's hold bytes ("\\" taking the next one literally), POSIX classes, never "/", and an inverted range
  // there matches nothing.
  Result<std::string> parse_class(std::size_t& i) {
    std::size_t j = i + 1;
    bool negated = false;
    if (j < p_.size() && (p_[j] == '!' || p_[j] == '^')) {
      negated = true;
      ++j;
    }
    std::string body;
    auto add_range = [&](char32_t lo, char32_t hi) {
      if (git_ && lo <= '/' && '/' <= hi) {
        if (lo < '/') body += class_char(lo) + "-" + class_char('/' - 1);
        if (hi > '/') body += class_char('/' + 1) + "-" + class_char(hi);
        return;
      }
      body += lo == hi ? class_char(lo) : class_char(lo) + "-" + class_char(hi);
    };
    // One member: a code point, or for git a byte.
    auto next = [&](char32_t& out) {
      if (!git_) {
        out = next_code_point(p_, j);
        return true;
      }
      if (p_[j] == '\\' && ++j >= p_.size()) return false;
      out = static_cast<unsigned char>(p_[j++]);
      return true;
    };
    bool first = true;
    while (true) {
      if (j >= p_.size()) return Error("unclosed character class");
      if (p_[j] == ']' && !first) break;
      first = false;
      if (git_ && p_[j] == '[' && j + 1 < p_.size() && p_[j + 1] == ':') {
        const auto end = p_.find(":]", j + 2);
        if (end == std::string_view::npos) return Error("unclosed character class");
        const std::string name(p_.substr(j + 2, end - j - 2));
        static constexpr std::string_view known[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                     "lower", "print", "punct", "space", "upper", "xdigit"};
        if (std::find(std::begin(known), std::end(known), name) == std::end(known))
          return Error("unknown character class");
        body += "[:" + name + ":]";
        j = end + 2;
        continue;
      }
      char32_t lo = 0;
      if (!next(lo)) return Error("unclosed character class");
      if (j + 1 < p_.size() && p_[j] == '-' && p_[j + 1] != ']') {
        ++j;
        char32_t hi = 0;
        if (!next(hi)) return Error("unclosed character class");
        if (hi < lo) {
          if (git_) continue;  // matches nothing
          return Error("invalid character range");
        }
        add_range(lo, hi);
      } else {
        add_range(lo, lo);
      }
    }
    i = j + 1;
    if (!git_) return std::string(negated ? "[^" : "[") + body + "]";
    if (negated) return "[^/" + body + "]";
    if (body.empty()) return std::string("(?:\\b\\B)");  // matches nothing
    return "[" + body + "]";
  }

  std::string_view p_;
  bool git_;
};

std::shared_ptr<const RE2> compile_anchored(const std::string& regex) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_dot_nl(true);
  opts.set_max_mem(64 << 20);
  auto re = std::make_shared<const RE2>("^(?:" + regex + ")$", opts);
  if (!re->ok()) return nullptr;
  return re;
}

bool has_meta(std::string_view s) { return s.find_first_of("*?[]{},") != std::string_view::npos; }

}  // namespace

Result<std::string> glob_to_regex(std::string_view pattern, GlobSyntax syntax) {
  return Translator(pattern, syntax).run();
}

Result<Glob> Glob::compile(std::string_view pattern) {
  PELKO_TRY_CONTEXT(auto regex, glob_to_regex(pattern), "compile glob");
  Glob g;
  g.pattern_ = std::string(pattern);
  g.re_ = compile_anchored(regex);
  if (!g.re_) return Error("pattern too large").context("compile glob");
  // The shapes that make up most real patterns are answered without the regex engine.
  if (pattern == "**" || pattern == "*") {
    g.fast_ = Fast::Everything;
  } else if (pattern.starts_with("**/*") && !has_meta(pattern.substr(4)) &&
             pattern.substr(4).find('/') == std::string_view::npos) {
    // "**/*.ext": any path ending in ".ext" (the "*" crosses slashes anyway).
    g.fast_ = Fast::Suffix;
    g.literal_ = std::string(pattern.substr(4));
  } else if (pattern.starts_with("*") && !has_meta(pattern.substr(1))) {
    g.fast_ = Fast::Suffix;
    g.literal_ = std::string(pattern.substr(1));
  } else if (!has_meta(pattern)) {
    g.fast_ = Fast::Exact;
    g.literal_ = std::string(pattern);
  }
  return g;
}

bool Glob::matches(std::string_view path) const {
  switch (fast_) {
    case Fast::Everything:
      return true;
    case Fast::Suffix:
      return path.ends_with(literal_);
    case Fast::Exact:
      return path == literal_;
    case Fast::None:
      break;
  }
  return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *re_);
}

GlobSet GlobSet::build(const std::vector<std::string>& patterns, std::vector<std::string>* rejected) {
  GlobSet set;
  std::string combined;
  // Usually the alternation of every pattern that translates compiles, and then each of them compiles on its own
  // too (a part of an expression that compiles is no larger and parses alone): no pattern is compiled twice.
  std::vector<std::string> untranslated;
  for (const auto& p : patterns) {
    auto regex = glob_to_regex(p);
    if (!regex) {
      untranslated.push_back(p);
      continue;
    }
    if (!combined.empty()) combined += '|';
    combined += "(?:" + *regex + ")";
    ++set.count_;
  }
  if (set.count_ > 0) set.re_ = compile_anchored(combined);
  if (set.re_ || set.count_ == 0) {
    if (rejected) rejected->insert(rejected->end(), untranslated.begin(), untranslated.end());
    return set;
  }
  // Too large for one program: each pattern alone, those that compile matched one by one.
  set = GlobSet();
  combined.clear();
  for (const auto& p : patterns) {
    auto glob = Glob::compile(p);
    if (!glob) {
      if (rejected) rejected->push_back(p);
      continue;
    }
    if (!combined.empty()) combined += '|';
    combined += "(?:" + *glob_to_regex(p) + ")";
    set.each_.push_back(std::move(*glob));
  }
  set.count_ = set.each_.size();
  if (set.count_ > 0) set.re_ = compile_anchored(combined);
  if (set.re_) set.each_.clear();
  return set;
}

bool GlobSet::matches(std::string_view path) const {
  if (re_) return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *re_);
  for (const auto& g : each_)
    if (g.matches(path)) return true;
  return false;
}

}  // namespace pelko::walk
