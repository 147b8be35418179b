#pragma once
// A project's agent skills (".claude/skills", ".agents/skills": folders with a SKILL.md), commands
// (".claude/commands": Markdown files) and rules file ("CLAUDE.md", ".claude/CLAUDE.md" or "AGENTS.md").
#include <string_view>

#include "project/files.hpp"

namespace pelko::project {

// {skills: [{name, kind, description, path}] by name, claudeMdPath: the first rules file present, or null}.
Answer list_skills(std::string_view root);

// {path, name, description, body (at most 24000 characters)} of one file of the project.
Answer read_skill(std::string_view root, std::string_view path);

// Skill files larger than this are not read (a skill is a page of text, not a data file).
inline constexpr std::uint64_t skill_max_bytes = 2 * 1024 * 1024;
inline constexpr std::size_t skill_body_chars = 24000;

}  // namespace pelko::project
