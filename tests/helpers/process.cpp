/*
 * Starts and watches child processes and shells for tests. Process spawns a program in its own
 * process group, with stdin on the null device and stdout and stderr in a temporary log file. Its
 * wait() polls and caches the status, kill() kills the whole group and reaps the child, and the
 * destructor kills the child and removes the log. The free functions build the environment both
 * spawners use, read /proc, pick loopback ports and poll conditions.
 */
#include "helpers/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pelko::testing {

// Later values win. The environment is read into a sorted map, entries without '=' are dropped,
// and a nullopt override erases the name, so {{"HOME", "/t"}, {"DISPLAY", nullopt}} gives HOME=/t
// and no DISPLAY.
std::vector<std::string> merged_environment(const EnvOverrides& overrides) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (auto eq = kv.find('='); eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides) {
    if (v) merged[k] = *v;
    else merged.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

Process::Process(std::vector<std::string> argv, const EnvOverrides& env) {
  std::vector<std::string> env_s = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  char tmpl[] = "/tmp/pelko-proc-XXXXXX";
  const int log_fd = ::mkstemp(tmpl);
  if (log_fd < 0) throw std::runtime_error("mkstemp failed");
  log_ = tmpl;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so helpers it starts go with it
  // Group 0 makes the child's pid its group id, which kill() relies on when it signals -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  // posix_spawnp searches PATH for argv[0]. The child gets its own copies of the log descriptor,
  // so the parent closes its copy afterwards.
  const int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(log_fd);
  if (rc != 0) throw std::runtime_error("spawn failed: " + argv[0]);
}

Process::~Process() {
  kill();
  std::error_code ec;
  std::filesystem::remove(log_, ec);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // Shell-style status: an exit code is kept as it is, and a death by signal becomes 128 plus
      // the signal, e.g. 137 for SIGKILL.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::kill() {
  // Signals the group first and then the pid itself, waits for the child, and records 137 whatever
  // the real ending was. A process whose status is already known, or one without a pid, is left
  // alone.
  if (status_ || pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  status_ = 128 + SIGKILL;
}

std::string Process::output() const {
  std::ifstream in(log_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binding port 0 makes the kernel pick a free port; the socket is closed after the port is read
// back, so another process can take the port before the caller binds it.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // On any failure port_ stays 0, while the socket stays open until the destructor. Connections
  // the kernel completes wait in the backlog of 16 because nothing here accepts them.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // The state letter comes after the last ')' and a space, since the command name in parentheses
  // may itself hold ')'. A missing stat file counts as gone.
  return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
}

std::string shell_output(const std::string& command) {
  std::string out;
  // Only standard output is read; a failed popen gives an empty string, and the exit status is
  // ignored.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

std::string bash_output(const std::string& line, const std::filesystem::path& cwd, const EnvOverrides& env, int fd) {
  std::vector<std::string> env_s = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {"bash", "--noprofile", "--norc", "-c", line};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe's ends out of the child except for the copies that dup2 places. So
  // the read below ends once bash and all its children have closed those copies.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (fd == 1) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With fd 2 this replaces the null device just opened there.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], fd);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is closed above; without that the read would never see end of file.
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (;;) {
      const auto n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
    // The child is reaped, but its exit status is not returned.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(pipe_fds[0]);
  if (rc != 0) throw std::runtime_error("bash could not be started");
  return out;
}

int processes_naming(const std::string& text) {
  int n = 0;
  std::error_code ec;
  // Every /proc entry is read, not only pids. Unreadable ones give an empty command line, and the
  // count includes this test process when its own arguments hold the text.
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    n += cmd.find(text) != std::string::npos;
  }
  return n;
}

bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // ok is called once even with a zero time-out, before the deadline is checked.
    if (ok()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace pelko::testing
