#include "workspace/checkpoint_ops.hpp"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files/confine.hpp"
#include "files/path_guard.hpp"
#include "platform/file_io.hpp"
#include "support/errno_error.hpp"
#include "support/log.hpp"
#include "support/try.hpp"
#include "workspace/checkpoint_git.hpp"

namespace pelko::workspace::checkpoint {

using files::PathGuardKind;
using files::rel_display;
using files::resolve_entry_in_root;
using files::resolve_in_root;
namespace {

namespace fs = std::filesystem;
using detail::git_ok;
using detail::git_raw;
using detail::StoreLock;

constexpr char kField = '\x1f';

bool is_dir_entry(const fs::path& p) {
  auto st = platform::lstat_path(p.native());
  return st && S_ISDIR(st->st_mode);
}

Error invalid_commit() { return Error("Mã checkpoint không hợp lệ."); }

// Entries on disk that no checkpoint holds (ignored or excluded ones; everything else was just checkpointed) and
// that writing or deleting the sorted `targets` would replace or remove.
Result<std::vector<std::string>> unheld_in_the_way(const StoreLock& lock, const CheckpointStore& store,
                                                   const std::vector<std::string>& targets) {
  PELKO_TRY(auto out,
            git_ok(lock, store, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"}));
  auto has = [&](std::string_view t) { return std::binary_search(targets.begin(), targets.end(), t); };
  std::vector<std::string> found;
  for (auto& entry : detail::split_nul(out)) {
    bool is_dir = !entry.empty() && entry.back() == '/';
    std::string name = is_dir ? entry.substr(0, entry.size() - 1) : entry;
    bool hit = has(name);
    // A target file where a folder holds this entry.
    for (auto slash = name.find('/'); !hit && slash != std::string::npos; slash = name.find('/', slash + 1)) {
      hit = has(std::string_view(name).substr(0, slash));
    }
    // Targets below this entry: a file in the way of a folder, or files inside an ignored folder.
    std::string prefix = name + "/";
    for (auto it = std::lower_bound(targets.begin(), targets.end(), prefix);
         !hit && it != targets.end() && it->starts_with(prefix); ++it) {
      hit = !is_dir || platform::entry_exists((store.work_tree / *it).native());
    }
    if (hit) found.push_back(std::move(name));
  }
  return found;
}

// git names a full disk when it fails to write a file only as "unable to write file <name>": the folder's file
// system, found (next to) empty right after, tells it.
bool no_space_left(const fs::path& dir, const Error& git_error) {
  if (git_error.full().find("No space left on device") != std::string::npos) return true;
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return false;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize < (std::uint64_t{1} << 20);
}

// A restore that git stopped part-way (a full disk, a file it could not write) has changed some files and not others.
// The work as it was is whole in the safety checkpoint, which the page shows as "Trước khi khôi phục": the user is
// told so, in words they can act on; git's own text stays below as the cause, for the log.
Error restore_stopped(const CheckpointStore& store, Error git_error) {
  const bool disk_full = no_space_left(store.work_tree, git_error);
  std::string text = fmt::format(
      "Khôi phục bị dừng giữa chừng{}: project mới được khôi phục một phần. Công việc của bạn trước khi khôi phục vẫn "
      "được giữ nguyên trong điểm \"Trước khi khôi phục\" – {}khôi phục về điểm đó để lấy lại.",
      disk_full ? " vì ổ đĩa đã đầy" : "", disk_full ? "hãy giải phóng dung lượng rồi " : "");
  log::get("checkpoint").warn("restore stopped part-way: {}", git_error.full());
  return std::move(git_error).context(std::move(text));
}

Error refused(std::string_view action, const std::vector<std::string>& paths) {
  std::string more = paths.size() > 1 ? fmt::format(" (và {} mục khác)", paths.size() - 1) : "";
  return Error(fmt::format(
      "Không thể {}: \"{}\"{} không có trong checkpoint nào nên sẽ bị ghi đè hoặc xoá. Hãy di chuyển nó ra khỏi "
      "thư mục dự án rồi thử lại.",
      action, paths.front(), more));
}

}  // namespace

Result<Json> list_checkpoints(const CheckpointStore& store) {
  StoreLock lock(store);
  PELKO_TRY(const auto out,
            git_ok(lock, store, {"log", "-z", "--no-show-signature", "--format=%H%x1f%cI%x1f%s", "-n", "200"}));
  Json list = Json::array();
  for (const auto& record : detail::split_nul(out)) {
    auto first = record.find(kField);
    auto second = first == std::string::npos ? first : record.find(kField, first + 1);
    if (second == std::string::npos) continue;
    Json entry = Json::object();
    entry["id"] = record.substr(0, first);
    entry["at"] = record.substr(first + 1, second - first - 1);
    entry["label"] = detail::lossy(std::string_view(record).substr(second + 1));
    list.push_back(std::move(entry));
  }
  return list;
}

Result<std::string> page_path(const CheckpointStore& store, std::string_view path) {
  // The entry itself when it is there (a link is a link in a checkpoint), else the place it would have.
  bool present = platform::entry_exists((store.work_tree / std::string(path)).native());
  auto resolved = present ? resolve_entry_in_root(store.work_tree, path)
                          : resolve_in_root(store.work_tree, path, /*must_exist=*/false);
  if (!resolved) return std::move(resolved).error();
  std::string rel = rel_display(store.work_tree, *resolved);
  if (rel.empty()) return files::path_error(PathGuardKind::Invalid, std::string(path));
  return rel;
}

Json file_diff(const CheckpointStore& store, std::string_view rev, std::string_view path) {
  Json out = Json::object();
  out["path"] = std::string(path);
  out["before"] = nullptr;
  out["after"] = nullptr;
  auto rel = page_path(store, path);
  if (!rel) return out;
  if (is_commit_id(rev)) {
    StoreLock lock(store);
    auto blob = git_raw(lock, store, {"cat-file", "blob", "--end-of-options", std::string(rev) + ":" + *rel},
                        files::max_shown_bytes + 1);
    if (blob && blob->exit_code == 0) {
      if (blob->out.size() > files::max_shown_bytes) {
        out["reason"] = std::string(files::too_large_reason);
      } else {
        out["before"] = detail::lossy(blob->out);
      }
    }
  }
  // What the file holds now, read through any link as long as it stays inside the folder.
  if (auto now = resolve_in_root(store.work_tree, path, /*must_exist=*/true); now) {
    auto shown = files::read_shown_file(store.work_tree, files::rel_bytes(store.work_tree, *now));
    if (shown.bytes) out["after"] = detail::lossy(*shown.bytes);
    if (shown.reason) out["reason"] = std::move(*shown.reason);
  }
  return out;
}

Status revert_file(const CheckpointStore& store, std::string_view rev, std::string_view path) {
  StoreLock lock(store);
  if (auto id = detail::checkpoint_locked(lock, store, revert_label(path)); !id) return std::move(id).error();
  if (!is_commit_id(rev)) return invalid_commit();
  PELKO_TRY(auto rel, page_path(store, path));

  // An unknown checkpoint is an error, not a sign that the file was absent from it.
  if (auto known =
          git_ok(lock, store, {"rev-parse", "--verify", "-q", "--end-of-options", std::string(rev) + "^{commit}"});
      !known) {
    return std::move(known).error();
  }
  PELKO_TRY(auto in_rev, git_raw(lock, store, {"cat-file", "-e", "--end-of-options", std::string(rev) + ":" + rel}));
  PELKO_TRY(auto blocking, unheld_in_the_way(lock, store, {rel}));
  if (!blocking.empty()) return refused("hoàn tác", blocking);

  if (in_rev.exit_code == 0) {
    // `rev` is a full hex id, so it cannot be read as an option.
    PELKO_TRY_STATUS(git_ok(lock, store, {"checkout", std::string(rev), "--", detail::literal_pathspec(rel)}));
    return {};
  }
  fs::path target = store.work_tree / rel;
  if (!platform::entry_exists(target.native())) return {};
  if (is_dir_entry(target)) return errno_error(EISDIR);
  return platform::remove_path(target.native());
}

Result<std::string> restore(const CheckpointStore& store, std::string_view commit) {
  StoreLock lock(store);
  PELKO_TRY(auto safety, detail::checkpoint_locked(lock, store, kBeforeRestoreLabel));
  if (!is_commit_id(commit)) return invalid_commit();

  PELKO_TRY(const auto tree,
            git_ok(lock, store,
                   {"ls-tree", "-r", "-z", "--name-only", "--full-tree", "--end-of-options", std::string(commit)}));
  auto targets = detail::split_nul(tree);
  std::sort(targets.begin(), targets.end());
  PELKO_TRY(const auto blocking, unheld_in_the_way(lock, store, targets));
  if (!blocking.empty()) return refused("khôi phục", blocking);

  if (auto done = git_ok(lock, store, {"read-tree", "-u", "--reset", "--end-of-options", std::string(commit)}); !done) {
    return restore_stopped(store, std::move(done).error());
  }
  return safety;
}

}  // namespace pelko::workspace::checkpoint
