#pragma once
// Checkpoints of a project folder in a shadow git repository: a git folder in the app's data folder ("ws/") that
// uses the project as its work tree, so the project's own repository is never touched. A checkpoint is a commit
// of the whole work tree; history only grows.
//
// Every git run on one store is serialised (a turn checkpoint must never fail on index.lock because a diff ran at
// the same moment), runs in the work tree with no GIT_* variable inherited, with signing, hooks and fsmonitor
// forced off, and under a time-out. The repository's info/attributes turns off every content conversion so that
// a restore gives back the exact bytes, and names are read in -z form.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/changes.hpp"
#include "support/error.hpp"

namespace pelko::workspace::checkpoint {

// How long one git run on a store may take before it is stopped.
inline constexpr std::chrono::milliseconds kGitTimeout{std::chrono::minutes(3)};

struct CheckpointStore {
  std::filesystem::path git_dir;
  std::filesystem::path work_tree;  // the canonical project root
  bool enabled = false;             // the repository existed or was set up completely
  std::string unavailable;          // why checkpoints are off, in the user's words (a phrase: no capital, no stop)
  std::chrono::milliseconds git_timeout{kGitTimeout};
};

// A changed file here: git's status letter ("A", "M", "D", "T") and the path relative to the root.
using git::FileChange;

// Checkpoint labels.
std::string baseline_label(std::string_view order_no);
std::string turn_label(std::uint32_t turn);
std::string revert_label(std::string_view path);
inline constexpr std::string_view kBeforeRestoreLabel = "before-restore";
inline constexpr std::string_view kSessionEndLabel = "Kết thúc phiên";

// The error of a checkpoint asked for on a store whose set-up failed.
inline constexpr std::string_view kUnavailable = "checkpoints unavailable (git not installed)";

// <data folder>/ws/<first 16 hex digits of SHA-256 of the root's bytes>.git; the root is hashed as it is (paths
// are case-sensitive here, so two spellings are two folders).
std::filesystem::path store_dir(const std::filesystem::path& data_dir, const std::filesystem::path& canonical_root);

// Opens (creating and configuring on first use) the store of a validated root under the app's data folder. Never
// fails: a failed set-up, or a check of the store that could not finish, gives `enabled` false and `unavailable`.
CheckpointStore open_store(const std::filesystem::path& canonical_root);
CheckpointStore open_store_in(const std::filesystem::path& data_dir, const std::filesystem::path& canonical_root,
                              std::chrono::milliseconds git_timeout = kGitTimeout);

// Removes damaged stores set aside in the stores' folder `ws` (`<name>.git.damaged-<UTC time>`) that are older than
// 30 days, or, the oldest first, past 2 GiB of them all (the newest is kept its days whatever its size); each removal
// is logged. Every opening does this after its store is open.
void sweep_set_aside(const std::filesystem::path& ws, std::chrono::system_clock::time_point now);

// Runs git on the store and returns its standard output (invalid UTF-8 replaced). Errors: "git not available"
// (cause: the system's text), "git <args>: <standard error>" for a non-zero exit, "git <args>: timed out ...".
Result<std::string> run_git(const CheckpointStore& store, const std::vector<std::string>& args);

// Commits the whole work tree with the label and returns the commit id; when nothing changed since HEAD, no commit
// is made and HEAD's id is returned.
Result<std::string> create_checkpoint(const CheckpointStore& store, std::string_view label);

// The work tree compared with a commit (every change staged first), in git's order; renames show as D + A.
Result<std::vector<FileChange>> changed_files(const CheckpointStore& store, std::string_view commit);

// Tells whether a project-relative path is on the user's deny list; such files are left out of diffs.
using DenyFilter = std::function<bool(std::string_view rel)>;

// Unified diff of the work tree against a commit, optionally limited to one pathspec, leaving out denied files;
// over 120000 bytes it is cut on a character boundary and "\n… (diff truncated)" appended.
Result<std::string> diff_since(const CheckpointStore& store, std::string_view commit,
                               const std::optional<std::string>& path, const DenyFilter& denied = {});

// True for a full commit id as the page may send it: 40 or 64 hex digits.
bool is_commit_id(std::string_view text);

}  // namespace pelko::workspace::checkpoint
