#pragma once
// Child processes: start a program from its argument vector (never through a shell), with a working folder, an
// environment and a choice for each standard stream, in a process group of its own that is killed whole when the
// handle goes. The child also dies with the app (parent-death signal), so a crash leaves no agent behind, and a
// guard process kills what is left of every group once the app has ended, however it ended. A child started with
// `follow_escapes` marks its environment, which everything it starts inherits: processes that left its group
// (setsid, a shell's job control) carry the mark and are killed with the group, and by the guard.
//
//   platform::Command cmd;
//   cmd.program = "git";
//   cmd.args = {"status", "--porcelain"};
//   cmd.cwd = root;
//   cmd.stdout_mode = platform::Stdio::Pipe;
//   auto child = platform::Child::spawn(executor, std::move(cmd));   // Result<Child>
//   auto out = child->take_stdout();                                 // asio stream descriptor, read asynchronously
//   auto status = co_await child->wait_for(std::chrono::seconds(30)); // nullopt on time-out
//   // dropping `child` kills the group (SIGKILL) and reaps the child
//
// For a run whose output is wanted whole, `run_output` does all of it with a time limit.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace pelko::platform {

namespace asio = boost::asio;

enum class Stdio {
  Inherit,  // the app's own stream
  Pipe,     // a new pipe, taken with take_stdin/take_stdout/take_stderr
  Null,     // /dev/null
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct Command {
  // A path, or a bare name looked up on the PATH the child will see (the app's PATH when the environment is
  // inherited). The current folder is never searched.
  std::string program;
  std::vector<std::string> args;  // after the program; argv[0] is the program as given
  std::optional<std::filesystem::path> cwd;

  // Environment: the app's own, unless clear_env; then `env` pairs are set in order (a later pair of the same name
  // wins), then `env_remove` names are taken out.
  bool clear_env = false;
  EnvPairs env;
  std::vector<std::string> env_remove;

  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;

  // A process group of its own (the child leads it): signals and the final kill reach everything it started. When
  // off, only the child itself is signalled.
  bool own_group = true;
  // Processes it starts that leave its group are still killed with it (and once the app has ended): for commands,
  // terminals and agents, whose own children may detach.
  bool follow_escapes = false;
  // Descriptors of the app that the program keeps open under the same numbers (every other one is closed): a lock
  // it must go on holding for as long as it runs, even when the app has ended first.
  std::vector<int> keep_fds;
  // Sets an environment pair, replacing a pair of the same name already set on the command.
  void set_env(std::string name, std::string value);
};

struct ExitStatus {
  std::optional<int> code;  // set when the process exited
  int signal = 0;           // set when a signal ended it
  bool success() const { return code && *code == 0; }
  // The exit code, or 128 + the signal number, as a shell reports it.
  int as_code() const { return code ? *code : 128 + signal; }
};

using Pipe = asio::posix::stream_descriptor;

class Child {
 public:
  // Starts the program. A start failure (program not found, not executable, bad working folder) is the system's
  // error text ("No such file or directory"); callers add their own context.
  static Result<Child> spawn(asio::any_io_executor ex, Command cmd);

  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the group (or the child alone without a group) with SIGKILL and reaps the child.
  ~Child();

  explicit operator bool() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool in_group() const { return group_; }

  // The pipe ends asked for with Stdio::Pipe; each can be taken once.
  std::optional<Pipe> take_stdin();
  std::optional<Pipe> take_stdout();
  std::optional<Pipe> take_stderr();

  // Waits for the child to exit without blocking a thread. Once it has, returns the same status. The exited child
  // is reaped only when the handle goes, so its process group's number stays its own until then. One wait at a
  // time per child.
  asio::awaitable<ExitStatus> wait();
  // Like wait(), giving up once the limit has passed, never before (nullopt; the child keeps running).
  asio::awaitable<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // The status if the child has exited (reaping it), else nullopt. Never waits.
  std::optional<ExitStatus> try_wait();
  // A descriptor of its own, on the child's executor, that turns readable once the child has exited (it stays
  // readable after that); nullopt where the system gives no process descriptor. Like the child's own descriptor a
  // wake-up is a hint: read the exit back with try_wait. For a watcher that must not hold the handle.
  std::optional<Pipe> exit_descriptor();

  // Sends a signal to the group (or the child alone). Sending to a group whose members are all gone is not an
  // error.
  void signal(int sig);
  // SIGKILL to the group, and to the processes that left it carrying the child's mark.
  void kill();

 private:
  void release();

  pid_t pid_ = -1;
  bool group_ = false;
  bool reaped_ = false;  // by someone else: the number may be in use again
  std::optional<ExitStatus> status_;
  std::string mark_;  // the environment entry of `follow_escapes`, if any
  std::optional<Pipe> pidfd_;
  std::optional<Pipe> stdin_, stdout_, stderr_;
};

// SIGKILL to the process group of a Child that leads one, from any thread, and to the processes that left it
// carrying its mark. Only while that Child handle exists: its leader is reaped when the handle goes, and the number
// may then belong to someone else.
void kill_group(pid_t group);

// The app's environment as name/value pairs, in the order the environment lists them; an entry the app set for
// itself alone (keep_from_children) as it was when the app started.
EnvPairs current_environment();

// Children, and current_environment, get `name` as `started_with` (left out when none) whatever this process has
// set it to since; with `kept` false, as this process has it again.
void keep_from_children(const std::string& name, std::optional<std::string> started_with, bool kept = true);

// The entries kept from children, each with what children get (none: left out), for launchers that do not go
// through Command (the desktop's default handlers).
std::vector<std::pair<std::string, std::optional<std::string>>> kept_from_children();

// The first executable regular file called `name` in the folders of `path_value` (":"-separated). Empty entries
// are skipped: they would mean the current folder.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value);

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs a command to its end, capturing standard output and standard error (each up to max_bytes; more is read
// and discarded), with standard input from /dev/null. When the limit passes, the group is killed and reaped and
// timed_out is set. Once the child has exited, whatever is left of its group is killed too, and a process that left
// the group and still holds the output pipes is given 300 ms before they are closed. Only the start can fail.
asio::awaitable<Result<Output>> run_output(Command cmd, std::optional<std::chrono::milliseconds> limit,
                                           std::size_t max_bytes = 64u << 20);

}  // namespace pelko::platform
