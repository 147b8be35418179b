#pragma once
// The small metadata header ("front matter") at the top of skill, command and rules files: a block between two
// "---" lines holding `name:` and `description:`, and the body after it.
#include <optional>
#include <string>
#include <string_view>

namespace pelko::project {

struct SkillMeta {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::string body;
};

SkillMeta parse_skill_meta(std::string_view text);

// Trimmed; a value wrapped in one pair of matching quotes (' or ") loses them.
std::string unquote(std::string_view value);

// The listing name made of a name source: lower-case ASCII letters and digits, "-", ":" and "_"; white space
// becomes one "-"; everything else is dropped; no "-" at either end.
std::string skill_slug(std::string_view source);

}  // namespace pelko::project
