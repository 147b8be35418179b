/*
 * Reads the metadata header of skill, command and rules texts and derives listing names.
 * parse_skill_meta drops a leading UTF-8 byte-order mark, takes an opening "---" line and its
 * closing "---" line, and reads `name:` and `description:` from the lines between through unquote.
 * When no description is given, the first text line of the body stands in for it. An opening line
 * without a closing one counts as no header, so the whole text becomes the body. skill_slug turns
 * a name source into a listing name.
 */
#include "project/skill_meta.hpp"

#include <utf8.h>

#include <vector>

#include "support/lines.hpp"
#include "support/unicode.hpp"

namespace pelko::project {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Lines split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_line(text, [&](std::string_view line) { out.push_back(line); });
  // Every line but the last loses one trailing carriage return; the last line is left as it
  // stands.
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (!out[i].empty() && out[i].back() == '\r') out[i].remove_suffix(1);
  return out;
}

// The first body line left after trimming, dropping its leading '#' marks and trimming again,
// skipping empty lines and lines that begin "---"; for example "## Build steps" gives "Build
// steps". The line is cut to 140 characters, and nothing is returned when no such line exists.
std::optional<std::string> fallback_description(std::string_view body) {
  for (auto line : split_lines(body)) {
    line = unicode::trim(line);
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    line = unicode::trim(line);
    if (line.empty() || starts_with(line, "---")) continue;
    return std::string(unicode::first_chars(line, 140));
  }
  return std::nullopt;
}

}  // namespace

std::string unquote(std::string_view value) {
  const auto v = unicode::trim(value);
  // Only one matching pair is removed: "'abc'" gives abc, while "'abc\"" and a lone quote are kept
  // whole.
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
    return std::string(v.substr(1, v.size() - 2));
  }
  return std::string(v);
}

SkillMeta parse_skill_meta(std::string_view text) {
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);

  SkillMeta meta;
  std::string_view rest;
  bool front = false;
  // 5 and 4 are the lengths of the two forms of the opening line.
  if (starts_with(text, "---\r\n")) {
    rest = text.substr(5);
    front = true;
  } else if (starts_with(text, "---\n")) {
    rest = text.substr(4);
    front = true;
  }

  std::string_view body_text = text;
  if (front) {
    // The closing line must follow a line feed. A CRLF close is looked for first, then an LF
    // close, then a "---" that ends the text with no line feed after it.
    std::size_t close = rest.find("\n---\r\n");
    if (close == std::string_view::npos) close = rest.find("\n---\n");
    if (close == std::string_view::npos && rest.size() >= 4 && rest.substr(rest.size() - 4) == "\n---") {
      close = rest.size() - 4;
    }
    if (close == std::string_view::npos) {
      front = false;
    } else {
      for (auto line : split_lines(rest.substr(0, close))) {
        line = unicode::trim(line);
        // A line shorter than 5 bytes cannot hold "name:". A value that unquote leaves empty keeps
        // the field unset.
        if (line.size() < 5) continue;
        if (starts_with(line, "name:")) {
          auto v = unquote(line.substr(5));
          if (!v.empty()) meta.name = std::move(v);
        } else if (starts_with(line, "description:")) {
          auto v = unquote(line.substr(12));
          if (!v.empty()) meta.description = std::move(v);
        }
      }
      // body_text starts at the closing line's leading line feed. The loop then removes the whole
      // closing line in whichever of the three forms matched.
      body_text = rest.substr(close);
      for (std::string_view closing : {"\n---\r\n", "\n---\n", "\n---"}) {
        if (starts_with(body_text, closing)) {
          body_text.remove_prefix(closing.size());
          break;
        }
      }
    }
  }

  if (!meta.description) meta.description = fallback_description(body_text);
  meta.body = std::string(unicode::trim(body_text));
  return meta;
}

std::string skill_slug(std::string_view source) {
  const auto lowered = unicode::lower(unicode::trim(source));
  std::string slug;
  const char* it = lowered.data();
  const char* end = lowered.data() + lowered.size();
  while (it < end) {
    char32_t c;
    try {
      c = utf8::next(it, end);
    } catch (const utf8::exception&) {
      ++it;
      continue;
    }
    // Example: "  My Skill!  v2" lowers to "my skill!  v2", then "!" is dropped and both space
    // runs give one "-", so the result is "my-skill-v2".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
        c == '_') {
      slug += static_cast<char>(c);
    } else if (unicode::is_space(c)) {
      if (slug.empty() || slug.back() != '-') slug += '-';
    }
  }
  // A source of only spaces, dashes or dropped characters gives an empty slug.
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

}  // namespace pelko::project
