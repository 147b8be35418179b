#include "workspace/checkpoint.hpp"

#include <fmt/format.h>

#include "support/try.hpp"
#include "support/unicode.hpp"
#include "workspace/checkpoint_git.hpp"

namespace pelko::workspace::checkpoint {
namespace {

using detail::git_failure;
using detail::git_ok;
using detail::git_raw_both;
using detail::StoreLock;

constexpr std::size_t kDiffLimit = 120000;

}  // namespace

std::string baseline_label(std::string_view order_no) { return fmt::format("Baseline {}", order_no); }
std::string turn_label(std::uint32_t turn) { return fmt::format("Trước lượt {}", turn); }
std::string revert_label(std::string_view path) { return fmt::format("Trước khi hoàn tác {}", path); }

Result<std::string> run_git(const CheckpointStore& store, const std::vector<std::string>& args) {
  StoreLock lock(store);
  PELKO_TRY(const auto out, git_ok(lock, store, args));
  return detail::lossy(out);
}

namespace detail {

Result<std::string> checkpoint_locked(const StoreLock& lock, const CheckpointStore& store, std::string_view label) {
  if (!store.enabled) return Error(std::string(kUnavailable));
  // HEAD is read while the work tree is staged: `rev-parse` reads only the refs and HEAD's commit, which nothing
  // moves while this operation holds the store's lock, and `add` neither reads nor writes them. `rev-parse` reads
  // the commit alone: `show` would also diff it against its parent, which for the first commit reads every tree of
  // the project.
  const std::vector<std::string> add_args = detail::stage_all_args(store);
  auto [staged, head_run] = git_raw_both(lock, store, add_args, {"rev-parse", "HEAD", "HEAD^{tree}", "--"});
  PELKO_TRY(const auto add, std::move(staged));
  if (add.exit_code != 0) {
    // A failed add (a full disk) leaves the pack it was writing; nothing else of ours runs on the store now.
    detail::clear_stale_files(lock, store.git_dir);
    return git_failure(add_args, add.err);
  }
  // Plumbing rather than `commit`: the staged tree is written once from the index, with no second scan of the
  // work tree, and compared with HEAD's by id.
  PELKO_TRY(const auto tree, git_ok(lock, store, {"write-tree"}));
  const std::string tree_id(unicode::trim(tree));
  // No HEAD yet (a new repository) makes the first commit, empty or not.
  PELKO_TRY(const auto head, std::move(head_run));
  std::string parent;
  if (head.exit_code == 0) {
    // "<commit>\n<tree>\n--\n"
    const std::string_view out = head.out;
    const auto first_end = out.find('\n');
    const auto second_end = first_end == std::string_view::npos ? first_end : out.find('\n', first_end + 1);
    if (second_end != std::string_view::npos && is_commit_id(out.substr(0, first_end))) {
      parent = std::string(out.substr(0, first_end));
      if (out.substr(first_end + 1, second_end - first_end - 1) == tree_id) return parent;
    }
  }
  std::vector<std::string> commit_args = {"commit-tree", tree_id};
  if (!parent.empty()) commit_args.insert(commit_args.end(), {"-p", parent});
  commit_args.insert(commit_args.end(), {"-m", std::string(label)});
  PELKO_TRY(const auto commit, git_ok(lock, store, commit_args));
  const std::string id(unicode::trim(commit));
  // Moves the branch only from the commit just read, so history stays linear.
  PELKO_TRY_STATUS(git_ok(
      lock, store,
      {"update-ref", "-m", std::string(label), "HEAD", id, parent.empty() ? std::string(id.size(), '0') : parent}));
  return id;
}

}  // namespace detail

Result<std::string> create_checkpoint(const CheckpointStore& store, std::string_view label) {
  if (!store.enabled) return Error(std::string(kUnavailable));
  StoreLock lock(store);
  return detail::checkpoint_locked(lock, store, label);
}

Result<std::vector<FileChange>> changed_files(const CheckpointStore& store, std::string_view commit) {
  StoreLock lock(store);
  PELKO_TRY_STATUS(detail::stage_all(lock, store));
  PELKO_TRY(auto out, git_ok(lock, store,
                             {"diff", "--cached", "--name-status", "-z", "--no-renames", "--end-of-options",
                              std::string(commit), "--"}));
  auto fields = detail::split_nul(out);
  std::vector<FileChange> changes;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    changes.push_back({detail::lossy(fields[i]), detail::lossy(fields[i + 1])});
  }
  return changes;
}

Result<std::string> diff_since(const CheckpointStore& store, std::string_view commit,
                               const std::optional<std::string>& path, const DenyFilter& denied) {
  StoreLock lock(store);
  PELKO_TRY_STATUS(detail::stage_all(lock, store));
  std::vector<std::string> pathspecs;
  if (path) pathspecs.push_back(*path);
  if (denied) {
    std::vector<std::string> names_args = {"diff",         "--cached",         "--name-only",       "-z",
                                           "--no-renames", "--end-of-options", std::string(commit), "--"};
    names_args.insert(names_args.end(), pathspecs.begin(), pathspecs.end());
    PELKO_TRY(auto names, git_ok(lock, store, names_args));
    std::vector<std::string> excluded;
    for (auto& name : detail::split_nul(names)) {
      if (denied(name)) excluded.push_back(":(exclude,literal)" + name);
    }
    if (!excluded.empty()) {
      if (pathspecs.empty()) pathspecs.emplace_back(".");
      pathspecs.insert(pathspecs.end(), excluded.begin(), excluded.end());
    }
  }
  std::vector<std::string> args = {"diff",        "--cached",         "--no-color",        "--no-ext-diff",
                                   "--unified=3", "--end-of-options", std::string(commit), "--"};
  args.insert(args.end(), pathspecs.begin(), pathspecs.end());
  // Only what is kept is read: a little past the limit, so that a longer diff is known to be cut.
  PELKO_TRY(auto out, git_ok(lock, store, args, kDiffLimit + 4));
  std::string text = detail::lossy(out);
  if (text.size() > kDiffLimit) {
    std::size_t cut = kDiffLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "\n… (diff truncated)";
  }
  return text;
}

bool is_commit_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace pelko::workspace::checkpoint
