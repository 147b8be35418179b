#pragma once
// The shadow repository's git runner, shared by the checkpoint operations. An operation takes the store's lock
// once and makes all its git runs under it, so no two runs on one repository ever overlap in this process.
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "workspace/checkpoint.hpp"

namespace pelko::workspace::checkpoint::detail {

// Held for a whole operation on one store.
class StoreLock {
 public:
  explicit StoreLock(const CheckpointStore& store);

 private:
  std::unique_lock<std::mutex> lock_;
};

struct GitRun {
  int exit_code = -1;
  std::string out;  // raw bytes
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

// Stages every change of the work tree: `add -A -- .` run in the work tree.
Status stage_all(const StoreLock& lock, const CheckpointStore& store);

// Commits the whole work tree with the label unless nothing changed since HEAD; HEAD's id either way.
Result<std::string> checkpoint_locked(const StoreLock& lock, const CheckpointStore& store, std::string_view label);

// A pathspec that names exactly this path, whatever characters it holds.
std::string literal_pathspec(std::string_view rel);

}  // namespace pelko::workspace::checkpoint::detail
