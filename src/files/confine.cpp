#include "files/confine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files/path_guard.hpp"
#include "support/unicode.hpp"

namespace pelko::files {

namespace fs = std::filesystem;

namespace {

bool is_git_name(std::string_view piece) {
  if (piece.size() != 4 || piece[0] != '.') return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(piece[1]) == 'g' && lower(piece[2]) == 'i' && lower(piece[3]) == 't';
}

constexpr std::string_view replacement_char = "\xEF\xBF\xBD";

// The names in an open folder; empty when it cannot be read.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Opens the real folder `name` in `dir`, refusing a link.
platform::UniqueFd open_subdir(int dir, const std::string& name) {
  return platform::UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::string os_text(int err) { return std::error_code(err, std::system_category()).message(); }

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

std::string lossy_name_refusal(const fs::path& root, std::string_view rel) {
  if (rel.find(replacement_char) == std::string_view::npos) return {};
  platform::UniqueFd dir(platform::open_beneath(root.native(), "", O_RDONLY | O_DIRECTORY));
  std::size_t start = 0;
  while (dir.valid() && start <= rel.size()) {
    auto end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string piece(rel.substr(start, end - start));
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece.find(replacement_char) != std::string::npos) {
      for (const auto& name : names_in(dir.get())) {
        if (name != piece && !unicode::is_valid_utf8(name) && unicode::lossy(name) == piece) {
          return std::string(lossy_name_text);
        }
      }
    }
    dir = platform::UniqueFd(::openat(dir.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return {};
}

Result<OpenedEntry, std::string> open_entry(const fs::path& root, const fs::path& entry) {
  const std::string rel = files::rel_bytes(root, entry);
  if (rel.empty()) return os_text(EINVAL);
  const auto slash = rel.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  platform::UniqueFd dir(platform::open_beneath_exact(root.native(), parent, O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return os_text(-dir.get());
  return OpenedEntry{std::move(dir), slash == std::string::npos ? rel : rel.substr(slash + 1)};
}

std::error_code remove_at(int dir, const std::string& name) {
  auto sys = [] { return std::error_code(errno, std::system_category()); };
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return sys();
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 ? std::error_code() : sys();
  {
    auto sub = open_subdir(dir, name);
    if (!sub.valid()) return sys();
    for (const auto& child : names_in(sub.get())) {
      if (auto ec = remove_at(sub.get(), child)) return ec;
    }
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? std::error_code() : sys();
}

bool holds_repository(int dir, const std::string& name) {
  if (is_git_name(name)) return true;
  auto sub = open_subdir(dir, name);
  if (!sub.valid()) return false;
  for (const auto& child : names_in(sub.get())) {
    if (holds_repository(sub.get(), child)) return true;
  }
  return false;
}

}  // namespace pelko::files
