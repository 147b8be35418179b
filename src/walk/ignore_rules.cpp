/*
 * Turns each line of an ignore file into one Pattern and tests paths against them. add_line trims
 * the line, reads the '!' and trailing '/' flags, and picks the cheapest test that fits: an exact
 * string, a suffix, a prefix, or an anchored RE2 regex. A line left with no usable test stays
 * Never, and parse drops it. match scans from the last pattern back, so the first hit it meets is
 * the file's last matching line.
 */
#include "walk/ignore_rules.hpp"

#include <re2/re2.h>

#include <optional>

#include "platform/file_stamp.hpp"
#include "support/lines.hpp"
#include "walk/glob.hpp"

namespace pelko::walk {
namespace {

// A backslash counts too, so escaped characters always go through the glob translation.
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
  // Checked before the leading '/' is stripped, so "/build" is anchored to the rules' folder,
  // while "build/" (its '/' already gone) is still tested against the name.
  pat.basename = line.find('/') == std::string_view::npos;
  if (line[0] == '/') line.remove_prefix(1);
  if (line.empty()) return;

  // '*' stays within one component and a basename subject has no '/', so there "*.o" is just
  // Suffix ".o" and "tmp*" is Prefix "tmp".
  if (!has_wildcard(line)) {
    pat.kind = Kind::Exact;
    pat.literal = std::string(line);
  } else if (pat.basename && line[0] == '*' && !has_wildcard(line.substr(1))) {
    pat.kind = Kind::Suffix;
    pat.literal = std::string(line.substr(1));
  } else if (pat.basename && line.back() == '*' && !has_wildcard(line.substr(0, line.size() - 1))) {
    pat.kind = Kind::Prefix;
    pat.literal = std::string(line.substr(0, line.size() - 1));
  } else if (auto regex = glob_to_regex(line, GlobSyntax::GitIgnore)) {
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_dot_nl(true);
    // Grouped and anchored so that alternatives in the regex must span the whole subject; Latin-1
    // reads each byte as one character.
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
