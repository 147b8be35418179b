#include "project/files.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "files/confine.hpp"
#include "files/path_guard.hpp"
#include "files/text_codec.hpp"
#include "files/whole_file.hpp"
#include "platform/beneath.hpp"
#include "platform/file_io.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::project {

using files::has_git_piece;
using files::lossy_name_refusal;
using files::open_entry;
using files::os_text;
using files::rel_bytes;
using files::remove_at;

namespace fs = std::filesystem;

namespace {

// Trimmed, without leading "/" and "\".
std::string_view entry_text(std::string_view path) {
  auto t = unicode::trim(path);
  while (!t.empty() && (t.front() == '/' || t.front() == '\\')) t.remove_prefix(1);
  return t;
}

// ".git" itself or anything below it, as written.
bool names_git_store(std::string_view t) {
  return t == ".git" || (t.size() > 4 && t.substr(0, 4) == ".git" && (t[4] == '/' || t[4] == '\\'));
}

// The same test on the guard's resolved path, so "./.git" and links into the store are caught too; with `anywhere`,
// a nested repository's store counts as well.
bool inside_git_store(const fs::path& root, const fs::path& resolved, bool anywhere = false) {
  const auto rel = rel_bytes(root, resolved);
  if (anywhere) return has_git_piece(rel);
  return has_git_piece(rel.substr(0, rel.find('/')));
}

Result<fs::path> guarded(const fs::path& root, std::string_view input, bool must_exist) {
  if (input.size() > files::max_input_bytes) return Error(std::string(path_too_long_text));
  PELKO_TRY_STATUS(lossy_name_refusal(root, input));
  return files::resolve_in_root(root, input, must_exist);
}

Result<fs::path> guarded_entry(const fs::path& root, std::string_view input) {
  if (input.size() > files::max_input_bytes) return Error(std::string(path_too_long_text));
  PELKO_TRY_STATUS(lossy_name_refusal(root, input));
  return files::resolve_entry_in_root(root, input);
}

// Whether something is at `p`, links followed.
bool exists_following(const fs::path& p) { return platform::stat_path(p.native()).ok(); }

// Whether `p` is a folder, links followed.
bool is_folder(const fs::path& p) {
  auto st = platform::stat_path(p.native());
  return st && S_ISDIR(st->st_mode);
}

// One entry of a listing while it is sorted: its name as read, and what its row will show.
struct Listed {
  std::string name;
  platform::FileKind kind;
  bool valid;        // the name is valid UTF-8
  std::string key;   // lower-cased shown name: the sort key
  std::string path;  // relative path as shown
};

}  // namespace

bool looks_binary(std::string_view bytes, std::size_t probe) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
    return false;
  }
  return bytes.substr(0, probe).find('\0') != std::string_view::npos;
}

Result<fs::path> project_root(std::string_view root) { return files::validate_root(root); }

Answer check(std::string_view root_text) {
  PELKO_TRY(auto root, project_root(root_text));
  Json out = Json::object();
  out["root"] = unicode::lossy(root.native());
  const auto name = root.filename().native();
  out["name"] = name.empty() ? std::string(root_text) : unicode::lossy(name);
  // A folder this user may not write (its permissions, a read-only mount) still opens: the page says so at once
  // rather than leaving the user to learn it from the first failed save or edit.
  out["writable"] = platform::may_write_at(AT_FDCWD, root.c_str());
  return out;
}

namespace {

// One folder level read and put in the panel's order: `entries` as read, `order` the indexes of the shown order.
struct Listing {
  std::vector<Listed> entries;
  std::vector<std::uint32_t> order;
};

Result<Listing> read_listing(std::string_view root_text, std::string_view path) {
  PELKO_TRY(auto root, project_root(root_text));
  fs::path folder = root;
  if (!path.empty()) {
    PELKO_TRY(auto resolved, guarded(root, path, true));
    folder = std::move(resolved);
  }
  // Opened beneath the root: a folder swapped for a link after the check cannot list what lies outside.
  const auto fd = platform::open_beneath(root.native(), rel_bytes(root, folder), O_RDONLY | O_DIRECTORY);
  if (!fd) return Error(os_text(errno_of(fd.error())));
  // A folder may hold hundreds of thousands of entries: each is read once into a plain record, sorted by its key,
  // and only then made into its row.
  Listing listing;
  auto& entries = listing.entries;
  std::vector<std::pair<std::string, platform::FileKind>> temps;
  auto listed = platform::list_folder(fd->get(), [&](std::string_view name, platform::FileKind kind) {
    if (files::is_temp_name(name)) {
      temps.emplace_back(name, kind);
    } else if (name != ".git") {
      entries.push_back({std::string(name), kind, false, {}, {}});
    }
  });
  PELKO_TRY_STATUS(std::move(listed));
  // What a save killed half way left behind is removed, not shown; a save still going on keeps its file.
  for (auto& [name, kind] : temps) {
    if (!files::sweep_stale_temp(fd->get(), name)) entries.push_back({std::move(name), kind, false, {}, {}});
  }
  // The shown path: the folder's own, then the name. A name that is not valid UTF-8 is shown with U+FFFD for its
  // bad bytes, so two such names can look alike: its path is then the distinct form of files::listed_name, and it
  // is marked "operable": false, since no command can name it (the panel refuses such paths with
  // files::lossy_name_text).
  const std::string parent = files::rel_display(root, folder);
  const std::string prefix = parent.empty() ? parent : parent + "/";
  bool any_invalid = false;
  for (auto& e : entries) {
    e.valid = unicode::is_valid_utf8(e.name);
    any_invalid = any_invalid || !e.valid;
    e.path = prefix + (e.valid ? e.name : files::listed_name(e.name));
    e.key = unicode::lower(e.valid ? std::string_view(e.name) : std::string_view(unicode::lossy(e.name)));
  }
  // A valid name may itself read like the distinct form of another: such a path is made longer until it is unique.
  if (any_invalid) {
    std::unordered_set<std::string_view> paths;
    for (const auto& e : entries) {
      if (e.valid) paths.insert(e.path);
    }
    for (auto& e : entries) {
      if (e.valid) continue;
      while (paths.contains(e.path)) e.path += "\xEF\xBF\xBD";
      paths.insert(e.path);
    }
  }

  // Folders first, then by lower-cased name, byte by byte; equal keys keep the listing's order (the index breaks
  // ties). The keys' first eight bytes are compared as one number, which settles most comparisons in a large
  // folder without reaching the entries.
  struct Sorted {
    std::uint64_t head;
    std::string_view key;
    std::uint32_t index;
    bool dir;
  };
  std::vector<Sorted> order;
  order.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].key;
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b) head = (head << 8) | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
    order.push_back({head, key, i, entries[i].kind == platform::FileKind::Folder});
  }
  std::sort(order.begin(), order.end(), [](const Sorted& a, const Sorted& b) {
    if (a.dir != b.dir) return a.dir;
    if (a.head != b.head) return a.head < b.head;
    if (const int c = a.key.compare(b.key); c != 0) return c < 0;
    return a.index < b.index;
  });
  listing.order.reserve(order.size());
  for (const auto& sorted : order) listing.order.push_back(sorted.index);
  return listing;
}

}  // namespace

// The rows written straight into their text: a folder of 300,000 entries is never held as 300,000 JSON objects (their
// building and freeing cost more than reading the folder). The keys go in the order dump() writes them.
Result<json::JsonText> list_dir_text(std::string_view root_text, std::string_view path) {
  PELKO_TRY(auto listing, read_listing(root_text, path));
  json::JsonText out;
  out.text.reserve(listing.order.size() * 64 + 2);
  json::TextWriter w(out.text);
  w.raw("[");
  bool first = true;
  for (const auto index : listing.order) {
    const auto& e = listing.entries[index];
    w.raw(first ? R"({"dir":)" : R"(,{"dir":)");
    first = false;
    w.raw(e.kind == platform::FileKind::Folder ? "true" : "false");
    w.raw(R"(,"name":)");
    if (e.valid) {
      w.string(e.name);
    } else {
      w.string(unicode::lossy(e.name));
      w.raw(R"(,"operable":false)");
    }
    w.raw(R"(,"path":)");
    w.string(e.path);
    w.raw("}");
  }
  w.raw("]");
  return out;
}

// The listing as a value, read back from its one text (the commands hand over the text itself).
Answer list_dir(std::string_view root_text, std::string_view path) {
  PELKO_TRY(auto listing, list_dir_text(root_text, path));
  return json::parse(listing.text);
}

Answer read_file(std::string_view root_text, std::string_view path) {
  PELKO_TRY(auto root, project_root(root_text));
  PELKO_TRY(auto file, guarded(root, path, true));
  // Opened once, beneath the root; everything after looks at that open file, so a link swapped in after the check
  // cannot lead elsewhere, and a file that grows meanwhile is never read past the shown limit.
  auto read = files::read_capped(root, rel_bytes(root, file), max_shown_bytes);
  if (!read) return Error(os_text(errno_of(read.error())));
  const auto size = read->size;
  if (read->kind == files::CappedFile::Kind::Folder) return Error(std::string(folder_text));
  if (read->kind == files::CappedFile::Kind::NotRegular) return Error(std::string(not_regular_text));
  Json out = Json::object();
  out["path"] = std::string(path);
  if (read->kind == files::CappedFile::Kind::TooLarge) {
    out["text"] = nullptr;
    out["reason"] = too_large_reason;
    out["size"] = size;
    return out;
  }
  const std::string& bytes = read->bytes;
  out["size"] = size;
  if (looks_binary(bytes, binary_probe_bytes)) {
    out["text"] = nullptr;
    out["reason"] = "File nhị phân – không hiển thị.";
    return out;
  }
  out["text"] = files::decode_text(bytes).text;
  return out;
}

Answer write_file(std::string_view root_text, std::string_view path, std::string_view content) {
  PELKO_TRY(auto root, project_root(root_text));
  // No repository store is ever written: a config there can make the next git run a command.
  if (has_git_piece(path)) return Error(std::string(git_store_write_text));
  PELKO_TRY(auto file, guarded(root, path, true));
  if (inside_git_store(root, file, true)) return Error(std::string(git_store_write_text));
  if (rel_bytes(root, file).empty() || is_folder(file)) return Error(std::string(folder_text));

  // A new file beside the old one, renamed over it: a full disk or a failed write leaves the old content whole.
  PELKO_TRY(auto entry, open_entry(root, file));
  PELKO_TRY(const auto st, platform::stat_at(entry.dir.get(), entry.name.c_str()));
  if (S_ISDIR(st.st_mode)) return Error(std::string(folder_text));
  if (!S_ISREG(st.st_mode)) return Error(std::string(not_regular_text));
  // The new file is renamed over the old, which only the folder's permission allows: a file this user may not
  // write (made read-only, another's, on a read-only mount) is refused as an editor refuses it.
  if (!platform::may_write_at(entry.dir.get(), entry.name.c_str())) return Error(std::string(read_only_text));
  PELKO_TRY_STATUS(files::write_atomic_at(entry.dir.get(), entry.name, content));
  return Json(nullptr);
}

Answer create_entry(std::string_view root_text, std::string_view path, bool is_dir) {
  PELKO_TRY(auto root, project_root(root_text));
  const auto text = entry_text(path);
  if (text.empty() || names_git_store(text)) return Error("Đường dẫn không hợp lệ.");
  PELKO_TRY(auto target, guarded(root, text, false));
  if (inside_git_store(root, target)) return Error("Đường dẫn không hợp lệ.");
  if (exists_following(target)) return Error("File hoặc thư mục này đã tồn tại.");

  const auto rel = rel_bytes(root, target);
  if (is_dir) {
    if (auto made = platform::open_dir_beneath(root.native(), rel, true); !made)
      return Error(os_text(errno_of(made.error())));
  } else {
    const auto slash = rel.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    auto dir = platform::open_dir_beneath(root.native(), parent, true);
    if (!dir) return Error(os_text(errno_of(dir.error())));
    auto fd = platform::open_at(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!fd) {
      if (errno_of(fd.error()) == EEXIST) return Error("File hoặc thư mục này đã tồn tại.");
      return std::move(fd).error();
    }
  }
  return Json(files::rel_display(root, target));
}

Answer rename_entry(std::string_view root_text, std::string_view from, std::string_view to) {
  PELKO_TRY(auto root, project_root(root_text));
  const auto from_text = unicode::trim(from);
  if (has_git_piece(from_text)) return Error(std::string(git_store_move_text));
  PELKO_TRY(auto source, guarded_entry(root, from_text));
  if (rel_bytes(root, source).empty() || inside_git_store(root, source, true)) {
    return Error(std::string(git_store_move_text));
  }
  const auto to_text = entry_text(to);
  if (to_text.empty() || has_git_piece(to_text)) return Error("Tên đích không hợp lệ.");
  PELKO_TRY(auto target, guarded(root, to_text, false));
  if (inside_git_store(root, target, true)) return Error("Tên đích không hợp lệ.");
  if (exists_following(target)) return Error("Đích đã tồn tại.");

  const auto target_rel = rel_bytes(root, target);
  if (const auto slash = target_rel.rfind('/'); slash != std::string::npos) {
    if (auto parent = platform::open_dir_beneath(root.native(), target_rel.substr(0, slash), true); !parent)
      return Error(os_text(errno_of(parent.error())));
  }
  PELKO_TRY(auto from_entry, open_entry(root, source));
  PELKO_TRY(auto to_entry, open_entry(root, target));
  // Never replaces: a target that appeared meanwhile (or a dangling link) makes the rename fail.
  if (auto moved = platform::rename_at(from_entry.dir.get(), from_entry.name.c_str(), to_entry.dir.get(),
                                       to_entry.name.c_str(), platform::Overwrite::Never);
      !moved) {
    if (errno_of(moved.error()) == EEXIST) return Error("Đích đã tồn tại.");
    return std::move(moved).error();
  }
  return Json(files::rel_display(root, target));
}

Answer delete_entry(std::string_view root_text, std::string_view path) {
  PELKO_TRY(auto root, project_root(root_text));
  const auto text = entry_text(path);
  if (text.empty() || has_git_piece(text)) return Error("Không thể xóa mục này.");
  PELKO_TRY(auto entry, guarded_entry(root, text));
  if (entry == root || rel_bytes(root, entry).empty()) return Error("Không thể xóa thư mục gốc dự án.");
  if (inside_git_store(root, entry, true)) return Error("Không thể xóa mục này.");

  PELKO_TRY(auto opened, open_entry(root, entry));
  PELKO_TRY_STATUS(remove_at(opened.dir.get(), opened.name));
  return Json(nullptr);
}

Answer reveal(std::string_view root_text, const FolderOpener& opener) {
  PELKO_TRY(auto root, project_root(root_text));
  PELKO_TRY_STATUS(opener(root));
  return Json(nullptr);
}

}  // namespace pelko::project
