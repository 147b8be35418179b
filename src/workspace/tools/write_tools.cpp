#include "workspace/tools/write_tools.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "files/path_guard.hpp"
#include "files/text_codec.hpp"
#include "files/whole_file.hpp"
#include "platform/beneath.hpp"
#include "platform/file_io.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace fs = std::filesystem;

namespace pelko::workspace::tools {

using files::crlf_to_lf;
using files::decode_text;
using files::DecodedText;
using files::rel_bytes;
using files::rel_display;
using files::replace_occurrences;
using files::resolve_entry_in_root;
using files::Sha256;
using files::sha256_hex;
using files::TextStyle;
using files::write_atomic_in;
namespace {

constexpr std::size_t kMaxWriteBytes = 2'097'152;
const char* const kTooLarge = "TOO_LARGE: max 2 MB per write";
const char* const kWriteRefused = "DENIED_BY_POLICY: writing this path is not allowed";

std::pair<std::string, std::string> split_parent(const std::string& rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string::npos) return {std::string(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// The current bytes of a file, streamed: its digest, its style, and (when asked) the bytes themselves.
struct Current {
  enum class State { Missing, Read, Failed } state = State::Missing;
  int error = 0;
  std::string sha;
  TextStyle style;
  std::string bytes;
  bool too_large = false;  // kept bytes only: the file holds more than kMaxWriteBytes, reading stopped there
};

Current read_current(const fs::path& root, const fs::path& path, bool keep_bytes) {
  Current cur;
  auto opened = platform::open_beneath(root.native(), rel_bytes(root, path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) {
    // Only "does not exist" means a new file; any other failure must not turn into an overwrite.
    cur.error = errno_of(opened.error());
    cur.state = cur.error == ENOENT ? Current::State::Missing : Current::State::Failed;
    return cur;
  }
  const platform::UniqueFd file = std::move(*opened);
  const int fd = file.get();
  auto st = platform::stat_fd(fd);
  if (!st || !S_ISREG(st->st_mode)) {
    cur.state = Current::State::Failed;
    cur.error = st && S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    return cur;
  }
  Sha256 sha;
  std::string chunk(1 << 20, '\0');
  for (;;) {
    auto n = platform::read_some(fd, chunk.data(), chunk.size());
    if (!n) {
      cur.state = Current::State::Failed;
      cur.error = errno_of(n.error());
      return cur;
    }
    if (*n == 0) break;
    std::string_view bytes(chunk.data(), *n);
    if (keep_bytes && cur.bytes.size() + bytes.size() > kMaxWriteBytes) {
      cur.too_large = true;
      return cur;
    }
    sha.update(bytes);
    cur.style.feed(bytes);
    if (keep_bytes) cur.bytes.append(bytes);
  }
  cur.style.finish();
  cur.sha = sha.hex();
  cur.state = Current::State::Read;
  return cur;
}

std::string error_text(int err) { return err == EINVAL ? "not a regular file" : std::strerror(err); }

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size()))
    ++count;
  return count;
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, from)) {
    out.append(text.substr(from, pos - from)).append(replacement);
    from = pos + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

// The entry a move or delete acts on: the named entry itself (a link stays a link), after the same gate as every
// write, applied both to where the name leads and to the name.
Result<fs::path, ToolOutcome> entry_for_change(const fs::path& root, const WorkspacePolicy& policy,
                                               std::string_view input) {
  PELKO_TRY(auto gate, check_write_path(root, policy, input, true));
  auto entry = resolve_entry_in_root(root, input);
  if (!entry) return tool_error(entry.error().text());
  if (!write_allowed(policy, rel_display(root, *entry))) return tool_error(kWriteRefused);
  return std::move(entry).value();
}

// Whether moving the entry `from` (its path below the root as bytes) from the shown place `old_rel` to `new_rel`
// would change what a deny rule says about anything beneath it: a file the buyer's rule keeps from the agent must
// not become readable at its new place, nor may a file be carried into a place a rule keeps. Rules that follow a
// file wherever it goes (the defaults, "**/.env") say the same at both places, so such a folder still moves. A folder
// that cannot be read through is refused; a file or a link has nothing beneath it.
bool changes_a_denial(const fs::path& root, const WorkspacePolicy& policy, const std::string& from,
                      const std::string& old_rel, const std::string& new_rel) {
  auto st = platform::lstat_path((root / from).native());
  if (!st || !S_ISDIR(st->st_mode)) return false;
  // A folder waiting to be read is held by its name in its parent, which stays open while it has folders waiting:
  // the descriptors open at once are one per level, however many folders a level holds (a folder of thousands
  // would otherwise take the process past its descriptor limit, and the move would be refused for that).
  struct Folder {
    std::shared_ptr<const platform::UniqueFd> parent;  // null for the folder moved itself
    std::string name;
    std::string old_prefix, new_prefix;
  };
  std::vector<Folder> pending;
  pending.push_back({nullptr, {}, old_rel + "/", new_rel + "/"});
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    Folder folder = std::move(pending.back());
    pending.pop_back();
    auto opened = folder.parent ? platform::open_at(folder.parent->get(), folder.name.c_str(),
                                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW)
                                : platform::open_beneath_exact(root.native(), from, O_RDONLY | O_DIRECTORY);
    folder.parent.reset();
    if (!opened) return true;
    const auto fd = std::make_shared<const platform::UniqueFd>(std::move(*opened));
    const FolderDenial at_old(policy, folder.old_prefix), at_new(policy, folder.new_prefix);
    bool changed = false;
    subfolders.clear();
    auto listed = platform::list_folder(fd->get(), [&](std::string_view name, platform::FileKind kind) {
      const std::string shown = unicode::lossy(name);
      if (at_old.denies(shown) != at_new.denies(shown)) changed = true;
      if (kind == platform::FileKind::Folder) subfolders.emplace_back(name);
    });
    if (!listed || changed) return true;
    for (auto& name : subfolders) {
      const std::string shown = unicode::lossy(name);
      pending.push_back({fd, std::move(name), folder.old_prefix + shown + "/", folder.new_prefix + shown + "/"});
    }
  }
  return false;
}

}  // namespace

ToolOutcome write_file(const fs::path& root, const WorkspacePolicy& policy, const Json& args) {
  PELKO_TRY(auto path, check_write_path(root, policy, arg_str(args, "path"), false));
  std::string content = arg_str(args, "content");
  if (content.size() > kMaxWriteBytes) return tool_error(kTooLarge);
  std::string expected = arg_str(args, "expected_sha256");
  Current cur = read_current(root, path, false);
  if (cur.state == Current::State::Failed) return tool_error("WRITE_FAILED: " + error_text(cur.error));
  if (cur.state == Current::State::Read && expected != cur.sha)
    return tool_error("CONFLICT: file changed since you read it (current sha256 " + cur.sha +
                      "). Re-read it before writing.");
  if (cur.state == Current::State::Missing && !expected.empty())
    return tool_error("CONFLICT: file does not exist; pass expected_sha256 = \"\" to create it");
  std::string bytes = cur.state == Current::State::Read ? cur.style.encode(content) : content;
  if (auto w = write_atomic_in(root, path, bytes); !w) return tool_error("WRITE_FAILED: " + w.error().full());
  std::string rel = rel_display(root, path);
  std::string verb = cur.state == Current::State::Read ? "updated" : "created";
  return ToolOutcome{
      verb + " " + rel + " (" + std::to_string(bytes.size()) + " bytes). sha256: " + sha256_hex(bytes), {rel}, true};
}

ToolOutcome edit_file(const fs::path& root, const WorkspacePolicy& policy, const Json& args) {
  PELKO_TRY(auto path, check_write_path(root, policy, arg_str(args, "path"), true));
  Current cur = read_current(root, path, true);
  if (cur.too_large) return tool_error(kTooLarge);
  if (cur.state != Current::State::Read) return tool_error("NOT_FOUND");
  std::string expected = arg_str(args, "expected_sha256");
  if (!expected.empty() && expected != cur.sha)
    return tool_error("CONFLICT: file changed since you read it (current sha256 " + cur.sha + "). Re-read it.");
  DecodedText decoded = decode_text(cur.bytes);
  // Bytes that are not valid in the file's encoding would be replaced by U+FFFD all over the file; refuse
  // rather than damage what the edit does not touch.
  TextStyle as_read;           // the same marks and encoding, line ends as they are
  std::size_t mark_bytes = 0;  // fed only bytes that may belong to marks, so no line end is counted
  while (mark_bytes < 6 && mark_bytes < cur.bytes.size() &&
         std::string_view("\xEF\xBB\xBF\xFF\xFE").find(cur.bytes[mark_bytes]) != std::string_view::npos)
    ++mark_bytes;
  as_read.feed(std::string_view(cur.bytes).substr(0, mark_bytes));
  as_read.finish();
  if (as_read.encode(decoded.text) != cur.bytes)
    return tool_error("WRITE_FAILED: the file is not valid " + decoded.encoding +
                      " text; edit_file would damage it (use write_file to replace it)");
  std::string text = crlf_to_lf(decoded.text);
  std::string old_string = crlf_to_lf(arg_str(args, "old_string"));
  std::string new_string = crlf_to_lf(arg_str(args, "new_string"));
  if (old_string.empty()) return tool_error("old_string must not be empty");
  std::size_t count = count_occurrences(text, old_string);
  bool all = arg_true(args, "replace_all");
  if (count == 0) return tool_error("NO_MATCH: old_string not found; re-read the file");
  if (count > 1 && !all)
    return tool_error("AMBIGUOUS: old_string occurs " + std::to_string(count) +
                      " times; add context or set replace_all");
  // The result's size is known before it is built: replacing every line end of a large file by a long text must
  // be refused, not attempted.
  const std::size_t replaced_count = all ? count : 1;
  if (new_string.size() > old_string.size() &&
      (new_string.size() - old_string.size()) >
          (kMaxWriteBytes - std::min(kMaxWriteBytes, text.size())) / replaced_count)
    return tool_error(kTooLarge);
  std::string edited =
      all ? replace_all(text, old_string, new_string) : replace_occurrences(text, old_string, new_string);
  std::string bytes = cur.style.encode(edited);
  if (bytes.size() > kMaxWriteBytes) return tool_error(kTooLarge);
  if (auto w = write_atomic_in(root, path, bytes); !w) return tool_error("WRITE_FAILED: " + w.error().full());
  std::string rel = rel_display(root, path);
  const std::size_t replaced = replaced_count;
  return ToolOutcome{"edited " + rel + " (" + std::to_string(replaced) + " replacement" + (replaced == 1 ? "" : "s") +
                         "). sha256: " + sha256_hex(bytes),
                     {rel},
                     true};
}

ToolOutcome move_path(const fs::path& root, const WorkspacePolicy& policy, const Json& args) {
  PELKO_TRY(auto from, entry_for_change(root, policy, arg_str(args, "from")));
  PELKO_TRY(auto to, check_write_path(root, policy, arg_str(args, "to"), false));
  if (platform::entry_exists(to.native())) return tool_error("CONFLICT: destination exists");
  if (changes_a_denial(root, policy, rel_bytes(root, from), rel_display(root, from), rel_display(root, to)))
    return tool_error(kWriteRefused);
  auto [from_dir, from_name] = split_parent(rel_bytes(root, from));
  auto [to_dir, to_name] = split_parent(rel_bytes(root, to));
  auto src = platform::open_dir_beneath(root.native(), from_dir, false);
  if (!src) return tool_error("MOVE_FAILED: " + error_text(errno_of(src.error())));
  auto dst = platform::open_dir_beneath(root.native(), to_dir, true);
  if (!dst) return tool_error("MOVE_FAILED: " + error_text(errno_of(dst.error())));
  // The kernel makes the "does not exist" test and the rename one step.
  if (auto moved =
          platform::rename_at(src->get(), from_name.c_str(), dst->get(), to_name.c_str(), platform::Overwrite::Never);
      !moved) {
    const int err = errno_of(moved.error());
    if (err == EEXIST) return tool_error("CONFLICT: destination exists");
    return tool_error("MOVE_FAILED: " + error_text(err));
  }
  std::string a = rel_display(root, from), b = rel_display(root, to);
  return ToolOutcome{"moved " + a + " -> " + b, {a, b}, true};
}

ToolOutcome delete_path(const fs::path& root, const WorkspacePolicy& policy, const Json& args) {
  PELKO_TRY(auto entry, entry_for_change(root, policy, arg_str(args, "path")));
  auto [dir, name] = split_parent(rel_bytes(root, entry));
  auto opened = platform::open_dir_beneath(root.native(), dir, false);
  auto failed = [](int err) {
    return tool_error("DELETE_FAILED: " + error_text(err) + " (only files and empty directories can be deleted)");
  };
  if (!opened) return failed(errno_of(opened.error()));
  const platform::UniqueFd parent = std::move(*opened);
  auto st = platform::stat_at(parent.get(), name.c_str());
  if (!st) return failed(errno_of(st.error()));
  // A link is removed as a link, never what it points to.
  if (auto removed = platform::remove_at(parent.get(), name.c_str(), S_ISDIR(st->st_mode)); !removed)
    return failed(errno_of(removed.error()));
  std::string rel = rel_display(root, entry);
  return ToolOutcome{"deleted " + rel + " (recoverable from checkpoint)", {rel}, true};
}

}  // namespace pelko::workspace::tools
