/*
 * Lists and reads the project's skills and commands. list_skills walks three folders in a fixed
 * order to depth 4, without skipping .git. It reads each file whose name fits the folder's rule
 * through read_capped and parses its header with parse_skill_meta. Each entry is named by slug
 * from the header name, the parent folder or the file's path, and the first file to claim a slug
 * keeps it. The result is sorted by name, along with the first rules file found. read_skill
 * resolves one given path and returns its header fields and a shortened body.
 */
#include "project/skills.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "files/confine.hpp"
#include "files/path_guard.hpp"
#include "files/text_codec.hpp"
#include "files/whole_file.hpp"
#include "platform/file_io.hpp"
#include "project/skill_meta.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"
#include "walk/walker.hpp"

namespace pelko::project {

namespace fs = std::filesystem;

namespace {

// SkillFile accepts only "SKILL.md" with its ASCII letters in any case; Markdown accepts any name
// ending ".md" in any case.
enum class FileRule { SkillFile, Markdown };

struct SkillRoot {
  std::string_view folder;
  std::string_view kind;
  FileRule rule;
};

// Folders are walked in this order, so a slug taken by a file here hides a later file with the
// same slug.
constexpr std::array<SkillRoot, 3> skill_roots = {{
    {".claude/skills", "skill", FileRule::SkillFile},
    {".claude/commands", "command", FileRule::Markdown},
    {".agents/skills", "skill", FileRule::SkillFile},
}};

// Checked in this order; the first regular file found is the one reported.
constexpr std::array<std::string_view, 3> rules_files = {"CLAUDE.md", ".claude/CLAUDE.md", "AGENTS.md"};

bool matches_rule(std::string_view name, FileRule rule) {
  if (rule == FileRule::Markdown) {
    const auto lowered = unicode::lower(name);
    return lowered.size() >= 3 && lowered.compare(lowered.size() - 3, 3, ".md") == 0;
  }
  if (name.size() != 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "SKILL.MD"[i]) return false;
  }
  return true;
}

// The whole file when it is a regular file of at most `max` bytes, opened beneath the root where the guard resolved
// it and judged by what was opened: a link swapped in meanwhile cannot lead out of the project, and a file that
// grows past `max` while being read is refused like one that was too large from the start. The error's text is the
// one shown otherwise.
Result<std::string> read_capped(const fs::path& root, const fs::path& p, std::uint64_t max) {
  // Errors from resolving or opening pass through unchanged. A folder or non-regular file becomes
  // the same not-found text as a missing skill.
  PELKO_TRY(auto read, files::read_capped(root, files::rel_bytes(root, p), max));
  switch (read.kind) {
    case files::CappedFile::Kind::Bytes:
      return std::move(read.bytes);
    case files::CappedFile::Kind::TooLarge:
      return Error("File skill quá lớn.");
    case files::CappedFile::Kind::Folder:
    case files::CappedFile::Kind::NotRegular:
      break;
  }
  return Error("Không tìm thấy file skill.");
}

// A failed stat counts as not regular.
bool is_regular_following_links(const fs::path& p) {
  auto st = platform::stat_path(p.native());
  return st && S_ISREG(st->st_mode);
}

// Example: ".claude/commands/git/commit.md" loses its prefix and suffix to become "git/commit",
// then "git:commit". Each suffix is stripped as often as it repeats, and a mixed-case ".Md" is
// kept.
std::string command_name_source(std::string rel) {
  constexpr std::string_view prefix = ".claude/commands/";
  if (rel.rfind(prefix, 0) == 0) rel.erase(0, prefix.size());
  auto strip_all = [&](std::string_view suffix) {
    while (rel.size() >= suffix.size() && rel.compare(rel.size() - suffix.size(), suffix.size(), suffix) == 0) {
      rel.resize(rel.size() - suffix.size());
    }
  };
  strip_all(".md");
  strip_all(".MD");
  std::replace(rel.begin(), rel.end(), '/', ':');
  return rel;
}

}  // namespace

Answer list_skills(std::string_view root_text) {
  PELKO_TRY(auto root, project_root(root_text));

  std::vector<Json> skills;
  std::set<std::string> taken;
  for (const auto& sr : skill_roots) {
    auto folder = files::resolve_in_root(root, sr.folder, true);
    if (!folder) continue;
    if (auto st = platform::stat_path(folder->native()); !st || !S_ISDIR(st->st_mode)) continue;

    walk::WalkOptions options;
    options.max_depth = 4;
    options.skip_git = false;
    walk::walk(folder->native(), options, [&](const walk::Entry& e) {
      if (e.type != walk::EntryType::File) return true;
      // Files whose name or content is not valid UTF-8, or that cannot be read, are skipped
      // silently rather than failing the listing.
      if (!unicode::is_valid_utf8(e.name) || !matches_rule(e.name, sr.rule)) return true;
      auto bytes = read_capped(root, e.path, skill_max_bytes);
      if (!bytes || !unicode::is_valid_utf8(*bytes)) return true;
      const auto meta = parse_skill_meta(*bytes);
      const fs::path file(e.path);
      const auto rel = files::rel_display(root, file);

      std::string source;
      if (meta.name) {
        source = *meta.name;
      } else if (sr.rule == FileRule::SkillFile) {
        // For ".claude/skills/deploy/SKILL.md" the source is "deploy". An empty or non-UTF-8
        // folder name gives "skill".
        const auto parent = file.parent_path().filename().native();
        source = parent.empty() || !unicode::is_valid_utf8(parent) ? std::string("skill") : parent;
      } else {
        source = command_name_source(rel);
      }
      auto slug = skill_slug(source);
      // Empty slugs and slugs already taken are dropped, so each name appears once.
      if (slug.empty() || !taken.insert(slug).second) return true;
      Json info = Json::object();
      info["name"] = std::move(slug);
      info["kind"] = sr.kind;
      info["description"] = meta.description.value_or("");
      info["path"] = rel;
      skills.push_back(std::move(info));
      return true;
    });
  }
  std::stable_sort(skills.begin(), skills.end(), [](const Json& a, const Json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });

  // Stays null when no rules file exists. The candidate text is reported, not the resolved path.
  Json claude_md = nullptr;
  for (auto candidate : rules_files) {
    auto p = files::resolve_in_root(root, candidate, true);
    if (p && is_regular_following_links(*p)) {
      claude_md = std::string(candidate);
      break;
    }
  }
  Json out = Json::object();
  out["skills"] = std::move(skills);
  out["claudeMdPath"] = std::move(claude_md);
  return out;
}

// Trims the path before resolving it. Unlike list_skills, the bytes are decoded with decode_text
// rather than required to be UTF-8, a missing name or description becomes null, and the body is
// cut to skill_body_chars characters.
Answer read_skill(std::string_view root_text, std::string_view path) {
  PELKO_TRY(auto root, project_root(root_text));
  auto file = files::resolve_in_root(root, unicode::trim(path), true);
  if (!file) return std::move(file).error();
  if (!is_regular_following_links(*file)) return Error("Không tìm thấy file skill.");
  auto bytes = read_capped(root, *file, skill_max_bytes);
  if (!bytes) return std::move(bytes).error();
  auto meta = parse_skill_meta(files::decode_text(*bytes).text);
  Json out = Json::object();
  out["path"] = files::rel_display(root, *file);
  out["name"] = meta.name ? Json(*meta.name) : Json(nullptr);
  out["description"] = meta.description ? Json(*meta.description) : Json(nullptr);
  out["body"] = std::string(unicode::first_chars(meta.body, skill_body_chars));
  return out;
}

}  // namespace pelko::project
