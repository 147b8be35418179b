/*
 * Carries out acts on a project folder's entries through descriptors opened beneath the root
 * instead of through absolute paths. open_entry opens the folder that holds an already guarded
 * entry and returns it with the entry's last name, and remove_at and holds_repository start from
 * that descriptor and walk down with the *at calls. has_git_piece and holds_repository spot a
 * repository store by name. lossy_name_refusal and listed_name keep names that are not valid UTF-8
 * apart from names that really hold replacement_char. read_shown_file turns a capped read into
 * bytes or a reason.
 */
#include "files/confine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "files/path_guard.hpp"
#include "files/whole_file.hpp"
#include "platform/file_io.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::files {

namespace fs = std::filesystem;

namespace {

bool is_git_name(std::string_view piece) {
  // Only a four-byte piece that starts with a dot can match, and the last three letters are folded
  // by hand, so ".GiT" matches while ".gitx" does not.
  if (piece.size() != 4 || piece[0] != '.') return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(piece[1]) == 'g' && lower(piece[2]) == 'i' && lower(piece[3]) == 't';
}

constexpr std::string_view replacement_char = "\xEF\xBF\xBD";

// The names in an open folder; empty when it cannot be read.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  auto listed =
      platform::list_folder(dir, [&names](std::string_view name, platform::FileKind) { names.emplace_back(name); });
  // A listing that fails part-way is dropped whole, so callers get every name or none.
  if (!listed) names.clear();
  return names;
}

// Opens the real folder `name` in `dir`, refusing a link.
platform::UniqueFd open_subdir(int dir, const std::string& name) {
  // A link or a non-folder fails to open, and callers read that as an invalid descriptor.
  auto opened = platform::open_at(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  return opened ? std::move(*opened) : platform::UniqueFd();
}

}  // namespace

std::string os_text(int err) { return std::error_code(err, std::system_category()).message(); }

ShownFile read_shown_file(const std::filesystem::path& root, std::string_view rel) {
  ShownFile shown;
  auto read = read_capped(root, rel, max_shown_bytes);
  // A failed read, like a folder, leaves both fields empty, so nothing and no reason is shown.
  if (!read) return shown;
  switch (read->kind) {
    case CappedFile::Kind::Bytes:
      shown.bytes = std::move(read->bytes);
      break;
    case CappedFile::Kind::Folder:
      break;
    case CappedFile::Kind::NotRegular:
      shown.reason = std::string(not_regular_text);
      break;
    case CappedFile::Kind::TooLarge:
      shown.reason = std::string(too_large_reason);
      break;
  }
  return shown;
}

bool has_git_piece(std::string_view rel) {
  std::size_t start = 0;
  while (start <= rel.size()) {
    auto end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    if (is_git_name(rel.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::string listed_name(std::string_view name) {
  if (unicode::is_valid_utf8(name)) return std::string(name);
  constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Each byte becomes replacement_char and two hex digits, high nibble first, so byte 0xE9 gives
  // replacement_char then "E9".
  auto escape = [&](unsigned char byte) {
    out += replacement_char;
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  };
  auto at = name.begin();
  while (at != name.end()) {
    const auto bad = utf8::find_invalid(at, name.end());
    // The valid run before the bad byte, with U+FFFD written as its bytes.
    for (std::string_view run(&*at, static_cast<std::size_t>(bad - at)); !run.empty();) {
      const auto mark = run.find(replacement_char);
      out += run.substr(0, mark);
      if (mark == std::string_view::npos) break;
      // Three escaped bytes keep a genuine replacement_char apart from one bad byte, which shows
      // only two digits.
      for (char c : replacement_char) escape(static_cast<unsigned char>(c));
      run.remove_prefix(mark + replacement_char.size());
    }
    if (bad == name.end()) break;
    // Scanning resumes right after the bad byte, so a run of bad bytes is escaped one byte at a
    // time.
    escape(static_cast<unsigned char>(*bad));
    at = bad + 1;
  }
  return out;
}

Status lossy_name_refusal(const fs::path& root, std::string_view rel) {
  // Input without replacement_char cannot stand for a non-UTF-8 name, so no folder is opened.
  if (rel.find(replacement_char) == std::string_view::npos) return {};
  auto top = platform::open_beneath(root.native(), "", O_RDONLY | O_DIRECTORY);
  platform::UniqueFd dir = top ? std::move(*top) : platform::UniqueFd();
  std::size_t start = 0;
  // The walk ends quietly once a piece cannot be opened as a folder, so a path whose end is new or
  // a file still succeeds.
  while (dir.valid() && start <= rel.size()) {
    auto end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string piece(rel.substr(start, end - start));
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    // A name that really holds U+FFFD is named exactly and operable; only a piece that names no entry as written
    // may stand for a name that is not UTF-8.
    if (piece.find(replacement_char) != std::string::npos && !platform::stat_at(dir.get(), piece.c_str())) {
      for (const auto& name : names_in(dir.get())) {
        if (name != piece && !unicode::is_valid_utf8(name) &&
            (unicode::lossy(name) == piece || listed_name(name) == piece)) {
          return Error(std::string(lossy_name_text));
        }
      }
    }
    auto next = platform::open_at(dir.get(), piece.c_str(), O_RDONLY | O_DIRECTORY);
    dir = next ? std::move(*next) : platform::UniqueFd();
  }
  return {};
}

Result<OpenedEntry> open_entry(const fs::path& root, const fs::path& entry) {
  const std::string rel = files::rel_bytes(root, entry);
  // The root itself or a path outside it gives an empty rel, which is refused with EINVAL.
  if (rel.empty()) return errno_error(EINVAL);
  const auto slash = rel.rfind('/');
  // "a/b/c.txt" gives parent "a/b" and name "c.txt", and "x" gives an empty parent, which names
  // the root.
  const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  PELKO_TRY(auto dir, platform::open_beneath_exact(root.native(), parent, O_RDONLY | O_DIRECTORY));
  return OpenedEntry{std::move(dir), slash == std::string::npos ? rel : rel.substr(slash + 1)};
}

Status remove_at(int dir, const std::string& name) {
  PELKO_TRY(const auto st, platform::stat_at(dir, name.c_str()));
  if (!S_ISDIR(st.st_mode)) return platform::remove_at(dir, name.c_str(), false);
  {
    // The descriptor is closed at the end of this block, before its folder is removed. With
    // O_NOFOLLOW, an entry that is a link by now fails to open, and removal stops there.
    PELKO_TRY(const auto sub, platform::open_at(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    for (const auto& child : names_in(sub.get())) PELKO_TRY_STATUS(remove_at(sub.get(), child));
  }
  return platform::remove_at(dir, name.c_str(), true);
}

bool holds_repository(int dir, const std::string& name) {
  // The name is tested before opening, so a ".git" that is a file or a link still counts.
  if (is_git_name(name)) return true;
  auto sub = open_subdir(dir, name);
  if (!sub.valid()) return false;
  for (const auto& child : names_in(sub.get())) {
    if (holds_repository(sub.get(), child)) return true;
  }
  return false;
}

}  // namespace pelko::files
