/*
 * Starts a program with posix_spawn and reads both of its output pipes. It polls those pipes and
 * the child until the pipes close, the deadline passes, or the child has been reaped for 200 ms.
 * The program is looked up on the PATH inside the caller's environment, not this process's. The
 * child leads its own process group, so a time-out kills the whole group with SIGKILL. The final
 * wait status is turned into a single number.
 */
#include "platform/captured_run.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace pelko::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Returns the value of the first "NAME=" entry. It is empty both when the entry is missing and
// when it is set empty, so "PATH=" and no PATH both search nothing. An entry such as "PATHX=..."
// is skipped, because the character right after the name must be '='.
std::string env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      return e.substr(name.size() + 1);
    }
  }
  return {};
}

// Only regular files this user may execute count, so a folder with the program's name on the PATH
// is passed over.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it names a folder, else the first executable match on the PATH of `env`.
Result<std::string> find_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = env_value(env, "PATH");
  std::size_t start = 0;
  // The <= bound lets the piece after the last ':' be tried. Empty pieces, as in "/bin::/usr/bin",
  // are skipped rather than taken as the current folder.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return Error(std::strerror(ENOENT));
}

// For example, a program killed by SIGKILL (9) gives 137. Any status that is neither an exit nor a
// signal gives -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

Result<CapturedOutput> run_captured(const CapturedRun& run) {
  // argv must hold at least the program: at(0) throws std::out_of_range on an empty vector.
  const std::string& program = run.argv.at(0);
  auto start_error = [&](std::string cause) { return Error(std::move(cause)).context("start " + program); };

  auto exe = find_program(program, run.env);
  if (!exe) return start_error(exe.error().text());

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return start_error(std::strerror(errno));
  // The ends are owned at once, so every early return below closes what was made.
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return start_error(std::strerror(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  std::string cwd = run.cwd.string();
  // An empty cwd leaves the child in this process's folder.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // Its own process group, so a time-out kills everything it started; default signal handling and no blocked
  // signals, whatever this process set up for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : run.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) return start_error(std::strerror(rc));
  // The parent's copies of the write ends must close here, or the read ends would never reach end
  // of file.
  out_w.reset();
  err_w.reset();

  const auto deadline = Clock::now() + run.timeout;
  CapturedOutput result;
  std::optional<int> status;
  std::optional<Clock::time_point> exited_at;
  char buf[65536];
  bool timed_out = false;
  // Each pass checks the deadline and reaps the child without waiting. It then polls for up to 50
  // ms and reads one chunk from each ready pipe.
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    auto now = Clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    if (!status) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        status = st;
        exited_at = now;
      }
    } else if (now - *exited_at > std::chrono::milliseconds(200)) {
      break;  // the program is gone; something it started holds the pipes open
    }
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(slice, 50)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      // A closed pipe holds fd -1, which poll ignores and reports with no events.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? out_r : err_r).reset();
      }
    }
  }
  // Reached on a time-out, or when the loop ended before the child was reaped: both pipes closed
  // or poll failed.
  if (timed_out || !status) {
    // A negative pid signals the whole process group set up at spawn.
    if (timed_out) ::kill(-pid, SIGKILL);
    // Outputs closed: the program exits next; wait for it within the time-out too.
    while (!status) {
      int st = 0;
      // After a kill this wait blocks. Otherwise it checks every 2 ms until the deadline, then
      // kills the group and blocks on the next pass.
      pid_t w = ::waitpid(pid, &st, timed_out ? 0 : WNOHANG);
      if (w == pid) {
        status = st;
        break;
      }
      if (w < 0 && errno != EINTR) break;
      if (!timed_out && Clock::now() >= deadline) {
        timed_out = true;
        ::kill(-pid, SIGKILL);
        continue;
      }
      if (!timed_out) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (timed_out) {
    auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(run.timeout).count();
    // For example, a 60000 ms time-out reads "timed out after 60 s". The TimedOut detail lets
    // callers tell a time-out apart from a start failure.
    return Error(fmt::format("timed out after {:g} s", secs)).with_detail(TimedOut{});
  }
  result.exit_code = status ? decode_status(*status) : -1;
  return result;
}

}  // namespace pelko::platform
