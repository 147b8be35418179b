/*
 * Checks project roots and turns path text into absolute paths confined to a root. validate_root
 * canonicalises a candidate and refuses the whole disk, the home folder and top-level system
 * folders. resolve_in_root and resolve_entry_in_root split input with components_of, canonicalise
 * what exists and test containment with is_within. Refusals carry the one-line text and the
 * PathGuardError detail, and rel_bytes and rel_display turn a resolved path back into
 * root-relative text.
 */
#include "files/path_guard.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/system.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace fs = std::filesystem;

namespace pelko::files {
namespace {

std::string home_folder() {
  // HOME wins when set and non-empty, then the account's home; an empty result skips the home
  // check.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return platform::account_home().value_or(std::string());
}

bool is_system_folder(const fs::path& canonical_root) {
  auto it = canonical_root.begin();
  if (it == canonical_root.end() || *it != "/") return false;
  ++it;
  if (it == canonical_root.end()) return false;
  const std::string top = it->string();
  static const char* kSystem[] = {"bin", "boot", "dev", "etc", "proc", "run", "sbin", "sys", "usr"};
  for (const char* s : kSystem)
    if (top == s) return true;
  // Only the first component counts: "/usr/local/p" is refused, "/home/u/p" is not, and any top
  // folder starting with "lib" is refused.
  return top.starts_with("lib");
}

// Splits the input at "/" into the components to append below the root, or refuses it.
Result<std::vector<std::string>> components_of(std::string_view input) {
  if (input.size() > max_input_bytes || input.find('\0') != std::string_view::npos)
    return path_error(PathGuardKind::Invalid, std::string(input));
  if (input.starts_with('/')) return path_error(PathGuardKind::Outside, std::string(input));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= input.size()) {
    auto end = input.find('/', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view part = input.substr(start, end - start);
    start = end + 1;
    // "a//./b/" gives ["a", "b"], and "" or "." give no parts, which names the root. Any ".."
    // refuses the whole input, even "a/../a".
    if (part.empty() || part == ".") continue;
    if (part == "..") return path_error(PathGuardKind::Outside, std::string(input));
    parts.emplace_back(part);
  }
  return parts;
}

bool exists_following(const fs::path& p) { return platform::stat_path(p.native()).ok(); }

}  // namespace

bool is_within(const fs::path& root, const fs::path& path) {
  const std::string& r = root.native();
  const std::string& p = path.native();
  if (r == "/") return p.starts_with("/");
  if (!p.starts_with(r)) return false;
  // The byte after the prefix must be a separator, so root "/p" contains "/p/x" but not "/pa".
  return p.size() == r.size() || p[r.size()] == '/';
}

Result<fs::path> validate_root(std::string_view folder) {
  // A NUL would cut the text short and name another folder.
  if (folder.find('\0') != std::string_view::npos) return errno_error(EINVAL);
  PELKO_TRY(const fs::path root, platform::real_path(std::string(folder)));
  if (auto st = platform::stat_path(root.native()); !st || !S_ISDIR(st->st_mode))
    return Error("Thư mục không tồn tại.");
  if (root == "/") return Error("Không thể chọn cả ổ đĩa làm workspace.");
  // The home folder is compared in canonical form, so a home reached through a link is still
  // refused.
  if (auto home = home_folder(); !home.empty()) {
    auto home_canon = platform::real_path(home);
    if (home_canon && fs::path(*home_canon) == root)
      return Error("Không thể chọn toàn bộ thư mục người dùng làm workspace.");
  }
  if (is_system_folder(root)) return Error("Không thể chọn thư mục hệ thống làm workspace.");
  return root;
}

Result<fs::path> resolve_in_root(const fs::path& root, std::string_view input, bool must_exist) {
  PELKO_TRY(auto parts, components_of(input));
  fs::path path = root;
  for (const auto& p : parts) path /= p;

  // The deepest existing ancestor; what lies below it is new.
  std::vector<std::string> missing;
  std::size_t depth = parts.size();
  // The walk climbs at most one step per part, so the root is the highest point tested. For
  // root/a/b/c where only a exists, missing ends as c then b.
  while (!exists_following(path) && depth > 0) {
    missing.push_back(path.filename().native());
    path = path.parent_path();
    --depth;
  }
  if (must_exist && !missing.empty()) return path_error(PathGuardKind::NotFound, std::string(input));
  auto canon = platform::real_path(path.native());
  if (!canon) return path_error(PathGuardKind::NotFound, std::string(input));
  fs::path out(std::move(*canon));
  // Containment is tested on the canonical existing part. The missing names come from
  // components_of and hold no "." or "..", so appending them stays inside.
  if (!is_within(root, out)) return path_error(PathGuardKind::Outside, std::string(input));
  // Reversed, so the example above yields canonical a, then b, then c.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
  return out;
}

Result<fs::path> resolve_entry_in_root(const fs::path& root, std::string_view input) {
  PELKO_TRY(auto parts, components_of(input));
  if (parts.empty()) return resolve_in_root(root, input, true);
  std::string leaf = parts.back();
  fs::path parent = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  // Only the parent is canonicalised; the leaf stays as written, so a link at the end names the
  // link.
  auto canon = platform::real_path(parent.native());
  if (!canon) return path_error(PathGuardKind::NotFound, std::string(input));
  const fs::path canon_parent(std::move(*canon));
  if (!is_within(root, canon_parent)) return path_error(PathGuardKind::Outside, std::string(input));
  fs::path out = canon_parent / leaf;
  if (!platform::entry_exists(out.native())) return path_error(PathGuardKind::NotFound, std::string(input));
  return out;
}

Error path_error(PathGuardKind kind, std::string input) {
  PathGuardError detail{kind, std::move(input)};
  Error error(path_error_text(detail));
  error.with_detail(std::move(detail));
  return error;
}

std::string path_error_text(const PathGuardError& error) {
  switch (error.kind) {
    case PathGuardKind::Outside:
      return "DENIED_BY_POLICY: path is outside the project: " + error.text;
    case PathGuardKind::Invalid:
      return "DENIED_BY_POLICY: invalid path: " + error.text;
    case PathGuardKind::NotFound:
      break;
  }
  return "NOT_FOUND: " + error.text;
}

std::string rel_bytes(const fs::path& root, const fs::path& path) {
  if (!is_within(root, path)) return {};
  const std::string& r = root.native();
  const std::string& p = path.native();
  // Skips the root and its separator, but one byte for "/": root "/p" with "/p/a/b" gives "a/b",
  // and the root itself falls under the skip and gives empty.
  std::size_t skip = r == "/" ? 1 : r.size() + 1;
  if (p.size() <= skip) return {};
  std::string rel = p.substr(skip);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  return rel;
}

std::string rel_display(const fs::path& root, const fs::path& path) { return unicode::lossy(rel_bytes(root, path)); }

}  // namespace pelko::files
