#pragma once
// The shadow repository's git runner, shared by the checkpoint operations. An operation takes the store's lock
// once and makes all its git runs under it, so no two runs on one repository ever overlap, in this process or in
// any other process of the app: the lock is also a `flock` on a file beside the repository, which every git run
// inherits and so holds until it has exited, even when the app was killed first. Whoever holds that lock while none
// of its own git runs knows that a git lock file in the repository is stale.
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "workspace/checkpoint.hpp"

namespace pelko::workspace::checkpoint::detail {

// Held for a whole operation on one store: the process's mutex of the store, then the lock file's flock.
class StoreLock {
 public:
  explicit StoreLock(const CheckpointStore& store);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // True when the lock file is held: no process of the app runs git on the store but through this holder. False
  // when the file could not be opened (the data folder unwritable); the runs are then serialised in this process
  // only, and nothing is taken for stale.
  bool exclusive() const { return fd_ >= 0; }
  // The locked descriptor, handed to every git run; -1 when not exclusive.
  int fd() const { return fd_; }

 private:
  std::unique_lock<std::mutex> lock_;
  int fd_ = -1;
};

// The file whose flock guards the store: "<git folder>.lock" beside it, so that it stays put while a damaged store
// is set aside and a new one moved into its place.
std::filesystem::path lock_file(const std::filesystem::path& git_dir);

// Removes what a killed git run left in the store: its lock files (index, HEAD, any ref, packed refs, config), each
// of which would make every later checkpoint fail, and the temporary files of the objects it was writing (a pack
// not yet named, a batch of loose objects not yet moved into place), which git never uses and never removes. Only
// with the store's lock held exclusively and no git of ours running; otherwise nothing. Returns the entries removed,
// relative to the git folder.
std::vector<std::string> clear_stale_files(const StoreLock& lock, const std::filesystem::path& git_dir);

// The detail of the error of a git run stopped by the store's time-out.
struct GitTimedOut {};

struct GitRun {
  int exit_code = -1;  // 128 + the signal when one ended git
  int signal = 0;      // the signal that ended git, if one did
  std::string out;     // raw bytes
  std::string err;
};

// One git run whatever its exit code. Errors: "git not available" (git could not be started) and the time-out
// (after which git was killed and the index lock it left behind removed). Each output keeps its first max_bytes;
// the rest is read and dropped.
Result<GitRun> git_raw(const StoreLock&, const CheckpointStore& store, const std::vector<std::string>& args,
                       std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Two git runs at once, each to its end, for runs that neither wait for nor disturb each other; each result as
// git_raw gives it.
std::pair<Result<GitRun>, Result<GitRun>> git_raw_both(const StoreLock&, const CheckpointStore& store,
                                                       const std::vector<std::string>& first,
                                                       const std::vector<std::string>& second);

// One git run that must exit with 0; its standard output as raw bytes (its first max_bytes).
Result<std::string> git_ok(const StoreLock&, const CheckpointStore& store, const std::vector<std::string>& args,
                           std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The git error text for a failed run: "git <args>: <standard error>".
Error git_failure(const std::vector<std::string>& args, std::string_view err);

// Bytes as valid UTF-8, malformed sequences replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Splits NUL-terminated fields (-z output).
std::vector<std::string> split_nul(std::string_view out);

// The git arguments that stage every change of the work tree (`add -A -- .`). A store without an index has nothing
// staged yet (its first checkpoint, or an index dropped as torn): every file is read, and what is new goes to disk
// as one pack, flushed once, rather than as a loose file per object.
std::vector<std::string> stage_all_args(const CheckpointStore& store);

// Stages every change of the work tree (stage_all_args).
Status stage_all(const StoreLock& lock, const CheckpointStore& store);

// Commits the whole work tree with the label unless nothing changed since HEAD; HEAD's id either way.
Result<std::string> checkpoint_locked(const StoreLock& lock, const CheckpointStore& store, std::string_view label);

// A pathspec that names exactly this path, whatever characters it holds.
std::string literal_pathspec(std::string_view rel);

}  // namespace pelko::workspace::checkpoint::detail
