/*
 * Runs git as a child process and turns the run into a GitRun or a text for the user. run_git
 * builds the command line with fixed settings and environment, then spawns git. Its tasks share a
 * RunState: feed writes standard input, finish_run reads both pipes and waits for the exit, and
 * deadline waits out the time limit. The first of finish_run and deadline to send on the queue
 * decides the answer, and the other tasks keep running. git_stdout, git_show and git_show_bounded
 * are readers over run_git, while repo_root and repo_rel_path check paths from the page.
 */
#include "git/runner.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "files/confine.hpp"
#include "files/path_guard.hpp"
#include "platform/process.hpp"
#include "platform/this_process.hpp"
#include "runtime/queue.hpp"
#include "runtime/spawn.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// What a finished run left behind; owned by the run's own task, which keeps reading and reaps the process even
// after the caller stopped waiting.
struct RunState {
  // Raw bytes, never more than out_limit.
  std::string out;
  std::string err;
  platform::ExitStatus status;
  // Taken from RunOptions::stdout_limit. The maximum means no cap.
  std::size_t out_limit = std::numeric_limits<std::size_t>::max();
  // Set when bytes past out_limit arrived and were dropped.
  bool out_overflow = false;
};

// End of file also comes as ec, so the loop ends there, and bytes read in the same call are kept
// first. Example: limit 10 with 8 bytes held, a read of 5 keeps 2 and sets out_overflow.
asio::awaitable<void> read_all(platform::Pipe pipe, std::shared_ptr<RunState> state, bool is_stdout) {
  char buf[16384];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0 && is_stdout) {
      // The min keeps room at zero instead of wrapping around when out already holds out_limit
      // bytes.
      const std::size_t room = state->out_limit - std::min(state->out_limit, state->out.size());
      if (n > room) state->out_overflow = true;
      state->out.append(buf, std::min(n, room));
    } else if (n > 0) {
      state->err.append(buf, n);
    }
    if (ec) co_return;
  }
}

// Reads both outputs to their end and waits for the process; reports true on `done` when all three are over.
asio::awaitable<void> finish_run(std::shared_ptr<platform::Child> child, std::shared_ptr<RunState> state,
                                 runtime::Sender<bool> done) {
  auto ex = co_await asio::this_coro::executor;
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  if (!out || !err) {  // never: run() pipes both; without them the run ends with no output
    state->status = co_await child->wait();
    done.send(true);
    co_return;
  }
  // Takes its own shared pointers, so child and state stay alive in this coroutine's frame.
  auto wait = [](std::shared_ptr<platform::Child> c, std::shared_ptr<RunState> s) -> asio::awaitable<void> {
    s->status = co_await c->wait();
  };
  // All three tasks are awaited and their outcomes ignored. done is sent only when both pipes have
  // ended and the exit status is stored.
  auto [order, e1, e2, e3] = co_await asio::experimental::make_parallel_group(
                                 asio::co_spawn(ex, read_all(std::move(*out), state, true), asio::deferred),
                                 asio::co_spawn(ex, read_all(std::move(*err), state, false), asio::deferred),
                                 asio::co_spawn(ex, wait(child, state), asio::deferred))
                                 .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  (void)e1;
  (void)e2;
  (void)e3;
  done.send(true);
}

// Feeds standard input and closes it; git may stop reading early (its failure then tells why).
asio::awaitable<void> feed(platform::Pipe pipe, std::string bytes) {
  // The write's error is dropped: if git closed its end early, the write fails and the pipe is
  // still closed.
  co_await asio::async_write(pipe, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  pipe.close(ignored);
}

asio::awaitable<void> deadline(std::shared_ptr<asio::steady_timer> timer, runtime::Sender<bool> done) {
  // A cancelled timer ends with an error code, so only a real expiry sends false.
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  if (!ec) done.send(false);
}

}  // namespace

std::string start_failure_text(std::string_view system_error) {
  return "Không chạy được git (hãy kiểm tra git đã cài trên máy): " + std::string(system_error);
}

asio::awaitable<GitResult> run_git(fs::path root, std::vector<std::string> args, int timeout_s, RunOptions options) {
  auto ex = co_await asio::this_coro::executor;
  for (const auto& a : args) {
    // Arguments are refused before spawning, because an argument holding NUL cannot be passed to a
    // process.
    if (a.find('\0') != std::string::npos) co_return Error(std::string(nul_argument_text));
  }

  platform::Command cmd;
  cmd.program = "git";
  // -C runs git in the project folder. core.quotepath=false leaves non-ASCII path bytes unquoted
  // in git's output. safe.bareRepository=explicit stops git from finding a bare repository on its
  // own.
  cmd.args = argv("-C", root.string(), "-c", "core.quotepath=false", "-c", "safe.bareRepository=explicit");
  cmd.args.insert(cmd.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  cmd.set_env("GIT_TERMINAL_PROMPT", "0");
  // Every path argument is taken as a literal name, never a pattern.
  cmd.set_env("GIT_LITERAL_PATHSPECS", "1");
  if (options.no_optional_locks) cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
  // English messages, which failure_code depends on.
  if (options.c_locale) {
    cmd.set_env("LC_ALL", "C");
    cmd.env_remove.push_back("LANGUAGE");
  }
  // Standard input is a pipe only when input is given, and null otherwise, so git can never wait
  // for it.
  cmd.stdin_mode = options.input ? platform::Stdio::Pipe : platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Pipe;

  auto spawned = platform::Child::spawn(ex, std::move(cmd));
  if (!spawned) co_return Error(start_failure_text(spawned.error().root()));

  auto child = std::make_shared<platform::Child>(std::move(*spawned));
  auto state = std::make_shared<RunState>();
  state->out_limit = options.stdout_limit;
  if (options.input) {
    // Broken-pipe signals are ignored once per process, before the first write to any child.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, platform::ignore_broken_pipes);
    if (auto input = child->take_stdin())
      runtime::spawn(ex, feed(std::move(*input), std::move(*options.input)), "git input");
  }
  // Both senders feed one queue and recv takes the first value. If both are dropped without
  // sending, recv gives nothing, which is reported as a timeout too.
  auto [tx, rx] = runtime::queue<bool>();
  runtime::spawn(ex, finish_run(child, state, tx), "git run");
  auto timer = std::make_shared<asio::steady_timer>(ex, std::chrono::seconds(timeout_s));
  runtime::spawn(ex, deadline(timer, std::move(tx)), "git time limit");

  const auto finished = co_await rx.recv();
  // Stops deadline from sending once finish_run has answered.
  timer->cancel();
  if (!finished || !*finished) co_return Error(std::string(timeout_text));
  // Standard error is made into valid text and trimmed; standard output stays raw bytes.
  GitRun run{std::move(state->out), state->status.success(), std::string(unicode::trim(unicode::lossy(state->err)))};
  run.stdout_overflow = state->out_overflow;
  co_return run;
}

asio::awaitable<TextResult> git_stdout(fs::path root, std::vector<std::string> args, RunOptions options) {
  // The first argument is copied before args is moved, for the fallback message, e.g. "git status"
  // followed by the failure words.
  const std::string first = args.empty() ? std::string() : args.front();
  PELKO_CO_TRY(auto run, co_await run_git(std::move(root), std::move(args), stdout_timeout_s, options));
  if (run.ok) co_return unicode::lossy(run.stdout_bytes);
  if (!run.stderr_text.empty()) co_return Error(std::move(run.stderr_text));
  co_return Error("git " + first + " thất bại");
}

// Any failure, a timeout or a failed start included, gives nothing.
asio::awaitable<std::optional<std::string>> git_show(fs::path root, std::string spec) {
  auto run = co_await run_git(std::move(root), argv("show", std::move(spec)), show_timeout_s);
  if (!run || !run->ok) co_return std::nullopt;
  co_return unicode::lossy(run->stdout_bytes);
}

asio::awaitable<ShownVersion> git_show_bounded(fs::path root, std::string spec, std::size_t limit) {
  RunOptions options;
  options.stdout_limit = limit;
  auto run = co_await run_git(std::move(root), argv("show", std::move(spec)), show_timeout_s, options);
  ShownVersion shown;
  // A failed run leaves both text and too_large empty, which lets the caller tell a missing
  // version from a too-large one.
  if (!run || !run->ok) co_return shown;
  if (run->stdout_overflow) {
    shown.too_large = true;
  } else {
    shown.text = unicode::lossy(run->stdout_bytes);
  }
  co_return shown;
}

Result<fs::path> repo_root(std::string_view root) { return files::validate_root(root); }

// Backslashes become "/" before the checks, so "a\..\b" is refused as "a/../b". The root is
// validated again and the path must resolve inside it. The answer keeps "." pieces and slashes as
// written.
TextResult repo_rel_path(const fs::path& root, std::string_view path) {
  std::string rel(unicode::trim(path));
  for (auto& c : rel) {
    if (c == '\\') c = '/';
  }
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string::npos) {
    return Error("Đường dẫn file không hợp lệ.");
  }
  std::size_t start = 0;
  // Using "<=" checks the last piece too. A trailing "/" yields an empty last piece, which passes.
  while (start <= rel.size()) {
    auto end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (std::string_view(rel).substr(start, end - start) == "..") {
      return Error("Đường dẫn không được phép ra ngoài thư mục dự án.");
    }
    start = end + 1;
  }
  PELKO_TRY(const fs::path again, repo_root(root.string()));
  PELKO_TRY_STATUS(files::lossy_name_refusal(again, rel));
  auto resolved = files::resolve_in_root(again, rel, false);
  if (!resolved) return std::move(resolved).error();
  return rel;
}

}  // namespace pelko::git
