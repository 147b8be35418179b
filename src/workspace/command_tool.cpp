#include "workspace/command_tool.hpp"

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <mutex>
#include <tuple>

#include "cli/line_reader.hpp"
#include "files/path_guard.hpp"
#include "journal/journal.hpp"
#include "platform/file_io.hpp"
#include "runtime/offload.hpp"
#include "runtime/output_batch.hpp"
#include "runtime/spawn.hpp"
#include "support/unicode.hpp"
#include "workspace/approvals.hpp"
#include "workspace/git_rules.hpp"
#include "workspace/turn_checkpoint.hpp"

namespace pelko::workspace {

using files::resolve_in_root;

namespace asio = boost::asio;

void emit_command_output(const std::shared_ptr<lib::AppHandle>& app, std::string_view call_id,
                         const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  Json payload = Json::object();
  payload["callId"] = call_id;
  if (lines.size() == 1) {
    payload["line"] = lines.front();
  } else {
    payload["lines"] = lines;
  }
  emit(app, "command_output", payload);
}

namespace tools {

namespace {

constexpr std::string_view kSecretWords[] = {"TOKEN", "SECRET",       "PASSWORD", "API_KEY",  "APIKEY",
                                             "AWS_",  "AZURE_CLIENT", "GITHUB_",  "NPM_TOKEN"};
constexpr std::size_t kCutThreshold = 60001;
constexpr std::size_t kHeadChars = 20000;
constexpr std::size_t kTailChars = 30000;
constexpr std::string_view kCutMarker = "\n… (output truncated) …\n";
constexpr std::size_t kLongestLine = kOutputBufferLimit;

std::string cut_between(std::string_view head, std::string_view tail) {
  std::string cut(head);
  cut += kCutMarker;
  cut += tail;
  return cut;
}

// A line longer than the buffer's limit, gathered from its pieces as its first and last characters with the cut
// marker between them, so that the page and the agent both see where it begins and ends without its whole length
// ever being held. The limit is far above what the two ends hold, so they never overlap.
class LongLine {
 public:
  bool open() const { return open_; }

  void add(std::string_view piece) {
    if (!open_) head_ = unicode::first_chars(piece, kHeadChars);
    open_ = true;
    tail_ += piece;
    if (tail_.size() > 4 * kTailChars) tail_.erase(0, tail_.size() - last_chars(tail_, kTailChars).size());
  }

  std::string take() {
    std::string cut = cut_between(head_, last_chars(tail_, kTailChars));
    head_.clear();
    tail_.clear();
    open_ = false;
    return cut;
  }

 private:
  bool open_ = false;
  std::string head_;
  std::string tail_;
};
// How long the output pipes may stay open once the command's group is gone.
constexpr std::chrono::milliseconds kLingerAfterExit{300};

struct SharedOutput {
  std::mutex m;
  std::string text;
};

// One output pipe of a command. Normally a read waits for data; once told to stop, a read takes only what the pipe
// already holds and then reports the end, so a process that left the command's group with the pipe still open
// (setsid) cannot keep the call waiting. Used on one strand only.
class OutputPipe {
 public:
  explicit OutputPipe(platform::Pipe pipe) : pipe_(std::move(pipe)) {}

  template <class Token>
  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> async_read_some(asio::mutable_buffer buf, Token) {
    if (!stopping_) {
      auto [ec, n] = co_await pipe_.async_read_some(buf, asio::as_tuple(asio::use_awaitable));
      if (!stopping_ || ec != asio::error::operation_aborted) co_return std::make_tuple(ec, n);
    }
    // What is already written is kept, up to a bound: a process writing without pause must not keep us here.
    if (drained_ >= kOutputBufferLimit) co_return std::make_tuple(boost::system::error_code(asio::error::eof), 0);
    boost::system::error_code ec;
    pipe_.non_blocking(true, ec);
    const std::size_t n = pipe_.read_some(buf, ec);
    drained_ += n;
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = asio::error::eof;
    co_return std::make_tuple(ec, n);
  }

  void stop() {
    stopping_ = true;
    boost::system::error_code ignored;
    pipe_.cancel(ignored);
  }

 private:
  platform::Pipe pipe_;
  bool stopping_ = false;
  std::size_t drained_ = 0;
};

// The output lines of one command on their way to the page.
using OutputBatch = runtime::OutputBatch<std::string>;
constexpr runtime::OutputBounds kOutputBounds{std::chrono::milliseconds(50), 400, 256 * 1024};

asio::awaitable<void> finish_batch(std::shared_ptr<OutputBatch> batch) {
  batch->finish();
  co_return;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// One output pipe: every line to the page's batch, and to the shared buffer while it has room; a line longer than
// the buffer's limit goes to both cut to its two ends. A byte that is not UTF-8 is replaced, never a reason to stop
// reading (the command would block on a full pipe).
asio::awaitable<void> read_command_output(std::shared_ptr<OutputPipe> pipe, std::shared_ptr<SharedOutput> output,
                                          std::shared_ptr<OutputBatch> batch, runtime::Sender<bool> done) {
  cli::LineReader<OutputPipe> reader(*pipe, LineRules{kLongestLine, LongLines::pieces});
  LongLine long_line;
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    std::string text = unicode::lossy(line->text);
    if (line->more || long_line.open()) {
      long_line.add(text);
      if (line->more) continue;
      text = long_line.take();
    }
    {
      std::lock_guard l(output->m);
      if (output->text.size() < kOutputBufferLimit) {
        output->text += text;
        output->text += '\n';
      }
    }
    const std::size_t bytes = text.size();
    batch->add(std::move(text), bytes);
  }
  done.send(true);
}

// Runs on the readers' strand once the command's group is gone: pipes still open after the grace period are held
// by a process that escaped the group, so their readers take what is there and end.
asio::awaitable<void> stop_lingering_readers(std::weak_ptr<OutputPipe> out, std::weak_ptr<OutputPipe> err,
                                             std::chrono::milliseconds grace) {
  asio::steady_timer timer(co_await asio::this_coro::executor, grace);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  for (auto& weak : {out, err})
    if (auto pipe = weak.lock()) pipe->stop();
}

void journal_command(const BuyerSession& session, const std::string& command, const std::string& result) {
  constexpr std::string_view prefix = "exit_code: ";
  const std::string_view first_line = std::string_view(result).substr(0, result.find('\n'));
  std::string exit_code;
  if (first_line.substr(0, prefix.size()) == prefix) exit_code = first_line.substr(prefix.size());
  Json data = Json::object();
  data["command"] = command;
  data["exitCode"] = exit_code;
  data["tail"] = last_chars(result, 800);
  journal::append(session.order_id, "command", data);
}

// One run of an allowed command: its outcome (the content is the result text), and whether the session's end
// stopped it.
struct CommandRun {
  ToolOutcome outcome;
  bool stopped = false;
};

// Runs the allowed command in the resolved folder (the caller holds the session's `changes` lock shared until the
// run is over).
asio::awaitable<CommandRun> run_allowed(const std::shared_ptr<BuyerSession>& session, const std::string& call_id,
                                        const std::string& command, const std::filesystem::path& cwd,
                                        std::chrono::seconds timeout, GitSettings git) {
  auto ex = co_await asio::this_coro::executor;
  auto spawned = platform::Child::spawn(ex, shell_command(command, cwd, git));
  if (!spawned) co_return CommandRun{tool_error("SPAWN_FAILED: " + spawned.error().root())};
  platform::Child child = std::move(*spawned);
  // Listed with the session until the run is over (the listing goes before the handle does), so the session's
  // end can stop it.
  struct Listing {
    CommandGroups& groups;
    std::uint64_t ticket = 0;
    bool listed = false;
    ~Listing() {
      if (listed) groups.remove(ticket);
    }
  } listing{session->commands};
  listing.listed = session->commands.add(listing.ticket, child.pid());
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  if (!out || !err) co_return CommandRun{tool_error("SPAWN_FAILED")};

  auto output = std::make_shared<SharedOutput>();
  auto [done_tx, done_rx] = runtime::queue<bool>();
  auto readers = asio::make_strand(ex);
  auto out_pipe = std::make_shared<OutputPipe>(std::move(*out));
  auto err_pipe = std::make_shared<OutputPipe>(std::move(*err));
  auto batch = std::make_shared<OutputBatch>(
      readers, kOutputBounds, [app = session->app, call_id](std::vector<std::string> lines, std::size_t left_out) {
        if (left_out > 0) lines.insert(lines.begin(), "… (đã bỏ qua " + std::to_string(left_out) + " dòng) …");
        emit_command_output(app, call_id, lines);
      });
  runtime::spawn(readers, read_command_output(out_pipe, output, batch, done_tx), "read command output");
  runtime::spawn(readers, read_command_output(err_pipe, output, batch, done_tx), "read command output");
  done_tx = {};

  std::string code;
  bool stopped = false;
  if (auto status = co_await child.wait_for(timeout)) {
    code = std::to_string(status->as_code());
    // Ended by a signal once the session stopped its commands: the session's end killed it.
    stopped = !status->code && session->commands.stopped();
  } else {
    child.kill();
    co_await child.wait();
    code = "TIMEOUT";
  }
  // Whatever the shell left behind in its group goes with it, so the pipes close and the readers end; a process
  // that left the group may hold them open, and is given only a short grace.
  child.kill();
  runtime::spawn(readers, stop_lingering_readers(out_pipe, err_pipe, kLingerAfterExit), "stop lingering readers");
  out_pipe.reset();
  err_pipe.reset();
  for (;;) {
    auto reader_done = co_await done_rx.recv();
    if (!reader_done) break;
  }
  // The last lines reach the page before the call's end does.
  co_await asio::co_spawn(readers, finish_batch(batch), asio::use_awaitable);

  std::string text;
  {
    std::lock_guard l(output->m);
    text = std::move(output->text);
  }
  CommandRun run;
  run.outcome.content = "exit_code: " + code + "\n" + cut_command_output(std::move(text));
  run.outcome.ok = code == "0";
  run.stopped = stopped;
  co_return run;
}

}  // namespace

std::chrono::seconds command_timeout(const Json& args) {
  auto value = arg_uint(args, "timeout_s");
  if (!value) return std::chrono::seconds(300);
  return std::chrono::seconds(std::clamp<std::uint64_t>(*value, 5, 600));
}

bool withheld_variable(std::string_view name) {
  if (name == "BASH_ENV" || name == "ENV") return true;
  const std::string upper = upper_ascii(name);
  for (auto word : kSecretWords)
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

platform::Command shell_command(const std::string& command, const std::filesystem::path& cwd, GitSettings git) {
  platform::Command cmd;
  cmd.program = "bash";
  cmd.args = {"--noprofile", "--norc", "-c", command};
  cmd.cwd = cwd;
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Pipe;
  cmd.follow_escapes = true;
  for (const auto& [name, value] : platform::current_environment())
    if (withheld_variable(name)) cmd.env_remove.push_back(name);
  if (git == GitSettings::AsJudged) {
    set_git_as_judged(cmd);
    return cmd;
  }
  std::size_t git_configs = 0;
  for (const auto& [name, value] : platform::current_environment()) {
    if (name == "GIT_CONFIG_COUNT") {
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size()) git_configs = n;
    }
  }
  // Reading commands stay reading: git status and git diff leave the index as it is (they would otherwise write
  // back the files' refreshed times).
  const std::pair<const char*, const char*> settings[] = {{"safe.bareRepository", "explicit"},
                                                          {"diff.autoRefreshIndex", "false"}};
  for (const auto& [key, value] : settings) {
    const std::string index = std::to_string(git_configs++);
    cmd.set_env("GIT_CONFIG_KEY_" + index, key);
    cmd.set_env("GIT_CONFIG_VALUE_" + index, value);
  }
  cmd.set_env("GIT_CONFIG_COUNT", std::to_string(git_configs));
  cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
  return cmd;
}

std::string cut_command_output(std::string output) {
  if (output.size() < kCutThreshold) return output;
  return cut_between(unicode::first_chars(output, kHeadChars), last_chars(output, kTailChars));
}

asio::awaitable<ToolOutcome> run_command(std::shared_ptr<BuyerSession> session, std::string call_id, Json args) {
  const std::string command = arg_str(args, "command");
  const auto& root = session->canonical_root;
  // A command is judged where it will run (a working folder that does not resolve is refused at once). From its
  // verdict until it ends the command shares the session's lock with other commands only, so no file tool of the
  // session moves, replaces or removes what was judged (the folder itself, a link a word names, a path bash reads
  // late in the line) while the line runs: the file tools wait for it.
  auto changes = co_await session->changes.lock_shared();
  auto cwd = resolve_in_root(root, arg_str(args, "cwd"), true);
  if (!cwd) co_return tool_error(cwd.error().text());
  if (auto st = platform::stat_path(cwd->native()); !st || !S_ISDIR(st->st_mode))
    co_return tool_error("NOT_A_DIRECTORY: " + arg_str(args, "cwd"));
  const CommandPlace place{root, *cwd};
  // Judging may run git; it does so on the blocking pool.
  CommandVerdict verdict =
      co_await runtime::offload([&] { return classify_command(session->policy, command, &place); });
  if (verdict.kind == CommandVerdict::Kind::Denied) co_return tool_error("DENIED_BY_POLICY: " + verdict.reason);
  if (verdict.kind == CommandVerdict::Kind::NeedsApproval) {
    // The user decides on the command as shown; the files may change while the question waits.
    changes.unlock();
    const Json* cwd_arg = args.is_object() ? json::find(args, "cwd") : nullptr;
    std::string cwd_shown = cwd_arg && cwd_arg->is_string() ? cwd_arg->get<std::string>() : ".";
    const Approval approval =
        co_await request_approval(session, call_id, command, std::move(cwd_shown), std::move(verdict.reason));
    if (approval == Approval::Withdrawn) {
      ToolOutcome none;
      none.unanswered = true;
      co_return none;
    }
    if (approval == Approval::Denied) co_return tool_error(std::string(kDeniedByUser));
  }

  co_await take_turn_checkpoint(*session);

  const GitSettings git = verdict.judged ? GitSettings::AsJudged : GitSettings::Users;
  if (!changes.owns_lock()) {
    changes = co_await session->changes.lock_shared();
    cwd = resolve_in_root(root, arg_str(args, "cwd"), true);
  }
  if (!cwd) {
    ToolOutcome refused = tool_error(cwd.error().text());
    journal_command(*session, command, refused.content);
    co_return refused;
  }
  journal_call_started(session->order_id, call_id, "run_command");
  CommandRun run = co_await run_allowed(session, call_id, command, *cwd, command_timeout(args), git);
  changes.unlock();
  journal_command(*session, command, run.outcome.content);
  if (run.stopped) run.outcome.content = std::string(kStoppedByLeave) + "\n" + run.outcome.content;
  journal_call_answered(session->order_id, call_id, run.outcome.ok, run.outcome.content);
  co_return std::move(run.outcome);
}

}  // namespace tools
}  // namespace pelko::workspace
