#include "walk/ignore_rules.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <optional>

#include "platform/file_stamp.hpp"
#include "support/lines.hpp"

namespace pelko::walk {
namespace {

std::string hex_char(unsigned c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", c);
  return buf;
}

// Translates one bracket expression at `i` (on the "["); nullopt when it never closes.
std::optional<std::string> bracket(std::string_view p, std::size_t& i) {
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negated = true;
    ++j;
  }
  std::string body;
  bool first = true;
  auto add_range = [&](unsigned lo, unsigned hi) {
    // A bracket never matches "/" in a path pattern.
    if (lo <= '/' && '/' <= hi) {
      if (lo < '/') body += hex_char(lo) + "-" + hex_char('/' - 1);
      if (hi > '/') body += hex_char('/' + 1) + "-" + hex_char(hi);
      return;
    }
    body += lo == hi ? hex_char(lo) : hex_char(lo) + "-" + hex_char(hi);
  };
  while (true) {
    if (j >= p.size()) return std::nullopt;
    char c = p[j];
    if (c == ']' && !first) break;
    first = false;
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      auto end = p.find(":]", j + 2);
      if (end == std::string_view::npos) return std::nullopt;
      std::string name(p.substr(j + 2, end - j - 2));
      static const char* known[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                    "lower", "print", "punct", "space", "upper", "xdigit"};
      bool ok = false;
      for (auto* k : known) ok = ok || name == k;
      if (!ok) return std::nullopt;
      body += "[:" + name + ":]";
      j = end + 2;
      continue;
    }
    if (c == '\\') {
      ++j;
      if (j >= p.size()) return std::nullopt;
      c = p[j];
    }
    unsigned lo = static_cast<unsigned char>(c);
    ++j;
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      ++j;
      char h = p[j];
      if (h == '\\') {
        ++j;
        if (j >= p.size()) return std::nullopt;
        h = p[j];
      }
      ++j;
      unsigned hi = static_cast<unsigned char>(h);
      if (hi < lo) continue;  // an empty range matches nothing
      add_range(lo, hi);
    } else {
      add_range(lo, lo);
    }
  }
  i = j + 1;
  if (negated) return "[^/" + body + "]";
  if (body.empty()) return "(?:\\b\\B)";  // matches nothing
  return "[" + body + "]";
}

// Translates a pattern body to a regex; nullopt when git would never match it. Bytes are matched as bytes
// (Latin-1 mode), so names that are not UTF-8 work too.
std::optional<std::string> translate(std::string_view p) {
  std::string out;
  std::size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '*') {
      std::size_t j = i;
      while (j < p.size() && p[j] == '*') ++j;
      bool starts = i == 0 || p[i - 1] == '/';
      bool ends = j == p.size() || p[j] == '/';
      if (j - i >= 2 && starts && ends) {
        if (j == p.size()) {
          out += ".*";
          i = j;
        } else {
          out += "(?:.*/)?";
          i = j + 1;
        }
        continue;
      }
      out += "[^/]*";
      i = j;
      continue;
    }
    if (c == '?') {
      out += "[^/]";
      ++i;
      continue;
    }
    if (c == '[') {
      auto b = bracket(p, i);
      if (!b) return std::nullopt;
      out += *b;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      c = p[i + 1];
      i += 2;
    } else {
      ++i;
    }
    out += hex_char(static_cast<unsigned char>(c));
  }
  return out;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

}  // namespace

void IgnoreRules::add_line(std::vector<Pattern>& out, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return;
  // Trailing spaces go unless escaped, read as git reads them: a backslash takes the character after it, so in
  // "a\\\\ " the backslash is escaped and the space is not.
  std::size_t keep = line.size();
  std::optional<std::size_t> space_run;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!space_run) space_run = i;
    } else {
      if (line[i] == '\\') ++i;
      space_run.reset();
    }
  }
  if (space_run) keep = *space_run;
  line = line.substr(0, keep);
  Pattern pat;
  if (!line.empty() && line[0] == '!') {
    pat.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    pat.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return;
  pat.basename = line.find('/') == std::string_view::npos;
  if (line[0] == '/') line.remove_prefix(1);
  if (line.empty()) return;

  if (!has_wildcard(line)) {
    pat.kind = Kind::Exact;
    pat.literal = std::string(line);
  } else if (pat.basename && line[0] == '*' && !has_wildcard(line.substr(1))) {
    pat.kind = Kind::Suffix;
    pat.literal = std::string(line.substr(1));
  } else if (pat.basename && line.back() == '*' && !has_wildcard(line.substr(0, line.size() - 1))) {
    pat.kind = Kind::Prefix;
    pat.literal = std::string(line.substr(0, line.size() - 1));
  } else if (auto regex = translate(line)) {
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_dot_nl(true);
    auto re = std::make_shared<const RE2>("^(?:" + *regex + ")$", opts);
    if (re->ok()) {
      pat.kind = Kind::Regex;
      pat.re = std::move(re);
    }
  }
  out.push_back(std::move(pat));
}

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  for_each_line(text, [&](std::string_view line) { add_line(rules.patterns_, line); });
  std::erase_if(rules.patterns_, [](const Pattern& p) { return p.kind == Kind::Never; });
  return rules;
}

IgnoreRules IgnoreRules::read_file(const std::string& path) {
  // A regular file only, opened without blocking (a FIFO of that name would hold the walk for ever) and read no
  // further than git itself reads a pattern file (100 MB).
  constexpr std::size_t kMaxRulesFileBytes = 100u << 20;
  auto text = platform::read_small_file(path, kMaxRulesFileBytes);
  if (!text) return {};
  return parse(*text);
}

IgnoreMatch IgnoreRules::match(std::string_view rel, bool is_dir) const {
  auto slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& p = *it;
    if (p.dir_only && !is_dir) continue;
    std::string_view subject = p.basename ? name : rel;
    bool hit = false;
    switch (p.kind) {
      case Kind::Exact:
        hit = subject == p.literal;
        break;
      case Kind::Suffix:
        hit = subject.ends_with(p.literal);
        break;
      case Kind::Prefix:
        hit = subject.starts_with(p.literal);
        break;
      case Kind::Regex:
        hit = RE2::FullMatch(re2::StringPiece(subject.data(), subject.size()), *p.re);
        break;
      case Kind::Never:
        break;
    }
    if (hit) return p.negated ? IgnoreMatch::Keep : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

}  // namespace pelko::walk
