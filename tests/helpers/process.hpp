#pragma once
// A child process for tests: started with extra environment, its output gathered into a file, stopped by pid.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelko::testing {

using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// The current environment with the overrides applied, as "NAME=value" texts.
std::vector<std::string> merged_environment(const EnvOverrides& overrides);

class Process {
 public:
  // argv[0] is the program; a nullopt value in `env` removes the variable.
  Process(std::vector<std::string> argv, const EnvOverrides& env = {});
  ~Process();  // kills the process when still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status, or nullopt when it has not ended within the time-out (it keeps running).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill();
  // Standard output and error so far.
  std::string output() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A socket listening on 127.0.0.1 that accepts nothing by itself: the kernel completes connections, then nobody
// answers. port() is 0 when the socket could not be set up.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Runs a shell command and returns what it printed on standard output.
std::string shell_output(const std::string& command);

// Runs `line` as the command tool does (`bash --noprofile --norc -c line`, standard input the null device) in
// `cwd`, and returns what bash and everything it started wrote on descriptor `fd` until the last of them closed
// it: with fd 1, standard output and error together; with another, that descriptor alone (1 and 2 then go to the
// null device).
std::string bash_output(const std::string& line, const std::filesystem::path& cwd, const EnvOverrides& env = {},
                        int fd = 1);

// How many running processes have a command line that contains the text.
int processes_naming(const std::string& text);

// Whether the process is gone, or at most a zombie waiting for its reaper.
bool process_gone(pid_t pid);

// Polls `ok` every 25 ms until it holds or the time-out passes.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace pelko::testing
