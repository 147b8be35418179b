#include "workspace/checkpoint_git.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <limits>
#include <map>
#include <memory>
#include <system_error>

#include "platform/process.hpp"
#include "support/log.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::workspace::checkpoint::detail {
namespace {

namespace fs = std::filesystem;

// One mutex per shadow repository for the life of the process (there is one repository per project folder).
std::mutex& store_mutex(const fs::path& git_dir) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::lock_guard l(registry_mutex);
  auto& slot = registry[git_dir.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The app's environment without anything that redirects or reconfigures git (GIT_DIR, GIT_INDEX_FILE,
// GIT_CONFIG_*, GIT_OBJECT_DIRECTORY, ...), and git told never to prompt or take optional locks.
platform::EnvPairs git_environment() {
  platform::EnvPairs env;
  for (auto& e : platform::current_environment()) {
    if (e.first.rfind("GIT_", 0) == 0) continue;
    env.push_back(std::move(e));
  }
  env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  return env;
}

// Runs the commands at once, each to its end, on a private event loop, so callers on any thread simply wait for
// git; their results in the commands' order.
std::vector<Result<platform::Output>> run_to_end(std::vector<platform::Command> cmds, std::chrono::milliseconds limit,
                                                 std::size_t max_bytes) {
  boost::asio::io_context io;
  std::vector<std::future<Result<platform::Output>>> futures;
  for (auto& cmd : cmds) {
    futures.push_back(
        boost::asio::co_spawn(io, platform::run_output(std::move(cmd), limit, max_bytes), boost::asio::use_future));
  }
  io.run();
  std::vector<Result<platform::Output>> results;
  for (auto& f : futures) results.push_back(f.get());
  return results;
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace

StoreLock::StoreLock(const CheckpointStore& store) : lock_(store_mutex(store.git_dir)) {
  if (store.git_dir.empty()) return;
  fd_ = ::open(lock_file(store.git_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  int rc;
  while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

StoreLock::~StoreLock() {
  // Closing drops the flock unless a git run still shares the descriptor (it never does here: every run has been
  // waited for, or killed and reaped, before the operation lets go).
  if (fd_ >= 0) ::close(fd_);
}

fs::path lock_file(const fs::path& git_dir) {
  fs::path file = git_dir;
  file += ".lock";
  return file;
}

std::vector<std::string> clear_stale_files(const StoreLock& lock, const fs::path& git_dir) {
  std::vector<std::string> removed;
  if (!lock.exclusive()) return removed;
  auto drop = [&](const fs::path& file) {
    std::error_code gone;
    if (fs::remove(file, gone)) removed.push_back(file.lexically_relative(git_dir).string());
  };
  for (const char* name : {"index.lock", "HEAD.lock", "ORIG_HEAD.lock", "config.lock", "packed-refs.lock"}) {
    drop(git_dir / name);
  }
  // A ref update locks the branch as refs/heads/<name>.lock.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(git_dir / "refs", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type;
    if (it->is_regular_file(type) && it->path().extension() == ".lock") drop(it->path());
  }
  // A pack being written is "pack/tmp_pack_*" (with "tmp_idx_*", "tmp_rev_*") until it is complete and renamed; a
  // batch of loose objects is "tmp_objdir-*" until it is flushed and moved. Either, left by a kill or a crash, can
  // be as large as the project.
  auto drop_all = [&](const fs::path& entry) {
    std::error_code gone;
    if (fs::remove_all(entry, gone) > 0 && !gone) removed.push_back(entry.lexically_relative(git_dir).string());
  };
  for (const auto& [dir, prefix] : {std::pair{git_dir / "objects" / "pack", std::string_view("tmp_")},
                                    std::pair{git_dir / "objects", std::string_view("tmp_objdir-")}}) {
    std::vector<fs::path> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    }
    ec.clear();
    for (const auto& entry : found) drop_all(entry);
  }
  if (!removed.empty()) {
    log::get("checkpoint").warn("removed what a killed git run left in {}: {}", git_dir.string(), join_args(removed));
  }
  return removed;
}

namespace {

platform::Command git_command(const StoreLock& lock, const CheckpointStore& store,
                              const std::vector<std::string>& args) {
  platform::Command cmd;
  cmd.program = "git";
  cmd.args = {"--git-dir=" + store.git_dir.string(), "--work-tree=" + store.work_tree.string(),
              // Neither the user's nor the project's configuration may run programs or break a commit here.
              "-c", "commit.gpgsign=false", "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false",
              // Output read by this code stays plain whatever the user's taste.
              "-c", "color.ui=false",
              // Objects and refs on disk before git goes on: by default git leaves loose objects to the kernel's
              // write-back, and a crash of the machine then leaves checkpoints whose files are empty. In batches:
              // an operation's loose objects are written out, flushed with one flush of the disk, and only then
              // moved into the store (one fsync per object made a first checkpoint of 50,000 files outlast git's
              // limit). A pack and its index are each flushed before they are named.
              "-c", "core.fsync=objects,pack-metadata,reference", "-c", "core.fsyncMethod=batch"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.cwd = store.work_tree;
  cmd.clear_env = true;
  cmd.env = git_environment();
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Pipe;
  // git holds the store's lock for as long as it runs: should the app be killed meanwhile, the next holder waits for
  // it to end instead of taking the lock files it holds for stale.
  if (lock.exclusive()) cmd.keep_fds.push_back(lock.fd());
  return cmd;
}

Result<GitRun> git_run(const StoreLock& lock, const CheckpointStore& store, const std::vector<std::string>& args,
                       Result<platform::Output> output) {
  PELKO_TRY_CONTEXT(auto done, std::move(output), "git not available");
  // git killed (by the time-out or by anyone) may have left its lock files; nothing else of ours runs on this store
  // now.
  if (done.timed_out || done.status.signal != 0) clear_stale_files(lock, store.git_dir);
  if (done.timed_out) {
    auto text = fmt::format("git {}: timed out after {:g} s", join_args(args),
                            std::chrono::duration<double>(store.git_timeout).count());
    log::get("checkpoint").warn("{} ({})", text, store.git_dir.string());
    return Error(std::move(text)).with_detail(GitTimedOut{});
  }
  return GitRun{done.status.as_code(), done.status.signal, std::move(done.out), std::move(done.err)};
}

}  // namespace

Result<GitRun> git_raw(const StoreLock& lock, const CheckpointStore& store, const std::vector<std::string>& args,
                       std::size_t max_bytes) {
  std::vector<platform::Command> cmds;
  cmds.push_back(git_command(lock, store, args));
  auto outputs = run_to_end(std::move(cmds), store.git_timeout, max_bytes);
  return git_run(lock, store, args, std::move(outputs.front()));
}

std::pair<Result<GitRun>, Result<GitRun>> git_raw_both(const StoreLock& lock, const CheckpointStore& store,
                                                       const std::vector<std::string>& first,
                                                       const std::vector<std::string>& second) {
  std::vector<platform::Command> cmds;
  cmds.push_back(git_command(lock, store, first));
  cmds.push_back(git_command(lock, store, second));
  auto outputs = run_to_end(std::move(cmds), store.git_timeout, std::numeric_limits<std::size_t>::max());
  // Both have ended, so a lock file left by either is removed only when nothing of ours runs.
  auto a = git_run(lock, store, first, std::move(outputs[0]));
  auto b = git_run(lock, store, second, std::move(outputs[1]));
  return {std::move(a), std::move(b)};
}

Error git_failure(const std::vector<std::string>& args, std::string_view err) {
  return Error(fmt::format("git {}: {}", join_args(args), lossy(err)));
}

Result<std::string> git_ok(const StoreLock& lock, const CheckpointStore& store, const std::vector<std::string>& args,
                           std::size_t max_bytes) {
  PELKO_TRY(auto run, git_raw(lock, store, args, max_bytes));
  if (run.exit_code != 0) return git_failure(args, run.err);
  return std::move(run.out);
}

std::string lossy(std::string_view bytes) { return unicode::lossy(bytes); }

std::vector<std::string> split_nul(std::string_view out) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    fields.emplace_back(out.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::vector<std::string> stage_all_args(const CheckpointStore& store) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(store.git_dir / "index", ec))) return {"add", "-A", "--", "."};
  // Every blob is streamed into a pack (files above the big-file threshold are, and here that is all of them but the
  // empty ones), compressed as fast as loose objects are; each pack is flushed, then its index, then both named. A
  // new pack is begun every 4 MiB: git looks for each new object among those already in its pack one by one, so one
  // pack of 50,000 files cost more CPU than plain git's loose writes. The few loose objects left (symbolic links,
  // the empty file) are flushed one by one: git 2.39's batch of loose objects, begun before a pack, moves the
  // pack's temporary file away with it, and the pack cannot be named. Only for a first staging: a pack per
  // checkpoint would leave the store with one more pack every turn.
  return {"-c",  "core.bigFileThreshold=0",
          "-c",  "pack.compression=1",
          "-c",  "pack.packSizeLimit=4m",
          "-c",  "core.fsyncMethod=fsync",
          "add", "-A",
          "--",  "."};
}

Status stage_all(const StoreLock& lock, const CheckpointStore& store) {
  const auto args = stage_all_args(store);
  PELKO_TRY(const auto run, git_raw(lock, store, args));
  if (run.exit_code != 0) {
    // A failed add (a full disk) leaves the pack it was writing; nothing else of ours runs on the store now.
    clear_stale_files(lock, store.git_dir);
    return git_failure(args, run.err);
  }
  return {};
}

std::string literal_pathspec(std::string_view rel) { return ":(literal)" + std::string(rel); }

}  // namespace pelko::workspace::checkpoint::detail
