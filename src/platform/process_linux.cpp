#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/process.hpp"
#include "support/errno_error.hpp"
#include "support/try.hpp"

extern char** environ;

namespace pelko::platform {

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// What a child does between its start and exec, all of it prepared by the parent: the child runs in the parent's
// memory (a vfork-style start), so it only reads this, makes system calls and, when a step fails, writes `error`.
struct StartPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;                          // null: the app's own folder
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;  // -1: the app's own stream
  bool own_group = true;
  const int* keep_fds = nullptr;  // descriptors the program keeps under their own numbers
  std::size_t keep_count = 0;
  pid_t parent = 0;
  volatile int error = 0;  // the errno of the step that failed; the child then exits with 127
};

// The kernel's own signal action (rt_sigaction), laid out alike on x86-64 and arm64.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  std::uint64_t mask;
};
constexpr int kKernelSignals = 64;

// Signals a program expects at their default action even where the app ignores them.
constexpr int kResetSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD};

// The child from its start to exec. It shares the parent's memory and runs on a stack of its own while the parent's
// thread waits (CLONE_VFORK): no allocation, no lock, nothing written but the plan's error, and only raw system
// calls, so that no library wrapper (a sanitizer's interceptor, a C library's bookkeeping) runs here on the parent's
// behalf. Left out of the sanitizers' instrumentation for the same reason.
#define PELKO_CHILD_SIDE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

[[noreturn]] PELKO_CHILD_SIDE void child_failed(StartPlan* plan, int err) {
  plan->error = err;
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// Puts `fd` in place as the program's descriptor `target`; one already there only loses its close-on-exec flag.
PELKO_CHILD_SIDE long child_place(int fd, int target) {
  if (fd == target) return ::syscall(SYS_fcntl, fd, F_SETFD, 0);
  return ::syscall(SYS_dup3, fd, target, 0);
}

PELKO_CHILD_SIDE int start_child(void* arg) {
  auto* plan = static_cast<StartPlan*>(arg);
  // The app's handlers are the app's code and must never run here: every caught signal goes back to its default
  // before any is unblocked (exec would reset them anyway), and so do the ones above that the app ignores. The
  // child starts with every signal blocked (its spawner thread blocks them all).
  for (int sig = 1; sig <= kKernelSignals; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction now{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &now, sizeof now.mask) != 0 || now.handler == nullptr) continue;
    bool reset = now.handler != reinterpret_cast<void*>(SIG_IGN);
    for (int s : kResetSignals) reset = reset || s == sig;
    KernelSigaction dfl{};  // SIG_DFL
    if (reset) ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  }
  if (plan->own_group && ::syscall(SYS_setpgid, 0, 0) != 0) child_failed(plan, errno);
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) child_failed(plan, errno);
  if (::syscall(SYS_getppid) != plan->parent) ::syscall(SYS_exit_group, 127);  // the app died before it was armed
  if (plan->stdin_fd >= 0 && child_place(plan->stdin_fd, 0) < 0) child_failed(plan, errno);
  if (plan->stdout_fd >= 0 && child_place(plan->stdout_fd, 1) < 0) child_failed(plan, errno);
  if (plan->stderr_fd >= 0 && child_place(plan->stderr_fd, 2) < 0) child_failed(plan, errno);
  // Descriptors the app opened without close-on-exec must not leak into the child.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  for (std::size_t i = 0; i < plan->keep_count; ++i) {
    if (::syscall(SYS_fcntl, plan->keep_fds[i], F_SETFD, 0) != 0) child_failed(plan, errno);
  }
  if (plan->cwd && ::syscall(SYS_chdir, plan->cwd) != 0) child_failed(plan, errno);
  const std::uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  ::syscall(SYS_execve, plan->program, plan->argv, plan->envp);
  child_failed(plan, errno);
}

// Children are started from threads that live as long as the process, because the parent-death signal fires when
// the *thread* that started a child goes away, not only the process. A start holds its thread only until the child
// has called exec (no copy of the app's memory is made), and a few threads take starts at the same moment side by
// side. The threads block every signal, so a start's child begins with all of them blocked.
class Spawners {
 public:
  static Spawners& get() {
    static auto* s = new Spawners();  // never destroyed: its threads must outlive every child
    return *s;
  }

  // Starts the child; on failure returns -1 with the errno in `err`.
  pid_t start(StartPlan& plan, int& err) {
    Job job{&plan};
    {
      std::lock_guard l(m_);
      queue_.push_back(&job);
      if (queue_.size() > idle_ && threads_ < max_threads_ && add_thread()) ++threads_;
      if (threads_ == 0) {
        queue_.pop_back();
        err = EAGAIN;
        return -1;
      }
    }
    cv_.notify_one();
    std::unique_lock l(m_);
    job.finished.wait(l, [&] { return job.done; });
    err = job.err;
    return job.pid;
  }

 private:
  struct Job {
    StartPlan* plan;
    pid_t pid = -1;
    int err = 0;
    bool done = false;
    std::condition_variable finished;  // notified under the lock, so the job outlives the notification
  };

  static constexpr std::size_t kChildStack = 64 * 1024;

  Spawners() : max_threads_(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)) {}

  bool add_thread() {
    // The new thread starts with every signal blocked: none may reach it before its loop runs.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
      std::thread([this] { loop(); }).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
  }

  [[noreturn]] void loop() {
    pthread_setname_np(pthread_self(), "pelko-spawner");
    // The child's stack, below a guard page; reused by every start on this thread, one at a time.
    void* area =
        ::mmap(nullptr, kChildStack + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    char* top = nullptr;
    if (area != MAP_FAILED && ::mprotect(area, 4096, PROT_NONE) == 0)
      top = static_cast<char*>(area) + 4096 + kChildStack;
    for (;;) {
      Job* job;
      {
        std::unique_lock l(m_);
        ++idle_;
        cv_.wait(l, [&] { return !queue_.empty(); });
        --idle_;
        job = queue_.front();
        queue_.pop_front();
      }
      if (!top) {
        job->err = ENOMEM;
      } else {
        job->pid = ::clone(start_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, job->plan);
        if (job->pid < 0) job->err = errno;
      }
      std::lock_guard l(m_);
      job->done = true;
      job->finished.notify_one();
    }
  }

  const std::size_t max_threads_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

// The mark a child started with `follow_escapes` carries in its environment, and everything it starts inherits:
// "PELKO_JOB_<run>=<n>", <run> drawn once per app run (a variable of its own per run, so the marks of an app started
// by a marked process are kept side by side). Processes that left the child's group (setsid, a shell's job
// control) are found by it.

const char* run_mark() {
  static const std::string run = [] {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      std::memcpy(bytes, &now, sizeof bytes);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "PELKO_JOB_";
    for (unsigned char b : bytes) {
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    out += '=';
    return out;
  }();
  return run.c_str();
}

// Whether the environment block read from fd holds the entry `needle` (exactly, or as its start when `prefix`).
// Async-signal-safe.
bool environment_holds(int fd, const char* needle, std::size_t len, bool prefix) {
  char buf[4096];
  std::size_t pos = 0;  // within the current entry
  bool same = true;     // the current entry matches so far
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\0') {
        if (same && (pos == len || (prefix && pos > len))) return true;
        pos = 0;
        same = true;
        continue;
      }
      if (same) same = pos < len ? c == needle[pos] : prefix;
      ++pos;
    }
  }
}

// One pass over the system's processes: SIGKILL, through a process descriptor (a number handed to another process
// meanwhile is never hit), to each whose environment holds the mark. Answers how many were signalled.
// Async-signal-safe: it also runs in the guard.
int kill_marked_once(const char* needle, std::size_t len, bool prefix) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  const pid_t self = ::getpid();
  int signalled = 0;
  alignas(8) char entries[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + off);
      off += entry->d_reclen;
      pid_t pid = 0;
      const char* name = entry->d_name;
      if (*name == '\0') continue;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      if (*name != '\0' || pid <= 0 || pid == self) continue;
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) continue;
      // "/proc/<pid>/environ"
      char path[40] = "/proc/";
      char digits[16];
      int d = 0;
      for (pid_t v = pid; v > 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
      int p = 6;
      while (d > 0) path[p++] = digits[--d];
      for (const char* tail = "/environ"; *tail;) path[p++] = *tail++;
      path[p] = '\0';
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        const bool marked = environment_holds(fd, needle, len, prefix);
        ::close(fd);
        if (marked && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) ++signalled;
      }
      ::close(pidfd);
    }
  }
  ::close(proc);
  return signalled;
}

// Passes until one finds nothing left to signal (a marked process may start another while a pass runs).
void kill_marked(const char* needle, std::size_t len, bool prefix) {
  for (int pass = 0; pass < 8 && kill_marked_once(needle, len, prefix) > 0; ++pass) {
  }
}

// The marks of living children that lead a group, by group, for kill_group.
struct MarkedGroups {
  std::mutex m;
  std::unordered_map<pid_t, std::string> by_group;
  static MarkedGroups& get() {
    static auto* g = new MarkedGroups();
    return *g;
  }
  void add(pid_t group, const std::string& mark) {
    std::lock_guard l(m);
    by_group[group] = mark;
  }
  void remove(pid_t group) {
    std::lock_guard l(m);
    by_group.erase(group);
  }
  std::string of(pid_t group) {
    std::lock_guard l(m);
    auto it = by_group.find(group);
    return it == by_group.end() ? std::string() : it->second;
  }
};

void kill_marked(const std::string& mark) {
  if (!mark.empty()) kill_marked(mark.c_str(), mark.size(), false);
}

// A small process forked once that outlives the app by a moment: it holds the list of the children's process groups
// and, when its pipe from the app reads end of file (the app ended, however: a quit, a crash, SIGKILL), kills every
// group still listed. A command's own background children stay in its group, so they go too. A group is taken off
// the list before its leader is reaped, and the leader is reaped only after the last kill of its group, so the
// number is never one the system has handed to someone else.
class GroupGuard {
 public:
  static GroupGuard& get() {
    static auto* g = new GroupGuard();  // never destroyed: its pipe must stay open until the app ends
    return *g;
  }
  void add(pid_t group) { send(static_cast<std::int32_t>(group)); }
  void remove(pid_t group) { send(-static_cast<std::int32_t>(group)); }

 private:
  GroupGuard() {
    // What the guard looks for once the app has ended: every mark of this run.
    const char* run = run_mark();
    run_len_ = std::strlen(run);
    if (run_len_ < sizeof run_) std::memcpy(run_, run, run_len_ + 1);
    else run_len_ = 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t p = ::fork();
    if (p == 0) watch(fds[0]);
    ::close(fds[0]);
    if (p < 0) {
      ::close(fds[1]);
      return;
    }
    write_fd_ = fds[1];
  }

  // The guard itself: only async-signal-safe calls, as after any fork of a threaded program.
  [[noreturn]] static void watch(int read_fd) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // A Ctrl-C in the app's terminal reaches the guard too; the app's own end is what it waits for.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
      ::sigaction(sig, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the app stays open here (its sockets, its lock files, the pipes a test reads to their end).
    const int list_fd = ::fcntl(read_fd, F_DUPFD, 10);  // out of the way of what is put in place below
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null_fd >= 0; ++fd) ::dup2(null_fd, fd);
    ::dup2(list_fd, 3);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    constexpr std::size_t kMaxGroups = 8192;
    pid_t groups[kMaxGroups];
    std::size_t count = 0;
    for (;;) {
      std::int32_t value = 0;
      const ssize_t n = ::read(3, &value, sizeof value);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof value)) break;
      if (value > 0) {
        if (count < kMaxGroups) groups[count++] = value;
      } else {
        for (std::size_t i = 0; i < count; ++i)
          if (groups[i] == -value) {
            groups[i] = groups[--count];
            break;
          }
      }
    }
    for (std::size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    // Then whatever left those groups carrying a mark of this run.
    if (run_len_ > 0) kill_marked(run_, run_len_, true);
    ::_exit(0);
  }

  static inline char run_[64] = {};
  static inline std::size_t run_len_ = 0;

  void send(std::int32_t value) {
    if (write_fd_ < 0) return;
    // Four bytes are written whole (below PIPE_BUF) and the guard reads at once; a full pipe only slows a spawn.
    while (::write(write_fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }

  int write_fd_ = -1;
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

struct PipePair {
  Fd read, write;
};

Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error(errno).context("pipe");
  return PipePair{Fd(fds[0]), Fd(fds[1])};
}

std::string lookup(const EnvPairs& env, std::string_view name) {
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (it->first == name) return it->second;
  return {};
}

EnvPairs child_environment(const Command& cmd) {
  EnvPairs base = cmd.clear_env ? EnvPairs{} : current_environment();
  for (const auto& [name, value] : cmd.env) {
    bool replaced = false;
    for (auto& p : base)
      if (p.first == name) {
        p.second = value;
        replaced = true;
      }
    if (!replaced) base.emplace_back(name, value);
  }
  std::erase_if(base, [&](const auto& p) {
    return std::find(cmd.env_remove.begin(), cmd.env_remove.end(), p.first) != cmd.env_remove.end();
  });
  return base;
}

ExitStatus decode_exit(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED) s.code = info.si_status;
  else s.signal = info.si_status;
  return s;
}

// Reaps a killed child off the calling thread: after SIGKILL it is gone in moments, but never wait on a task thread.
void reap_later(pid_t pid) {
  int st;
  if (::waitpid(pid, &st, WNOHANG) == pid) return;
  std::thread([pid] {
    int s;
    while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void Command::set_env(std::string name, std::string value) {
  std::erase_if(env, [&](const auto& p) { return p.first == name; });
  env.emplace_back(std::move(name), std::move(value));
}

namespace {

// Entries the app set for itself alone, with what children get instead.
std::mutex kept_mutex;
std::map<std::string, std::optional<std::string>, std::less<>> kept_entries;

}  // namespace

void keep_from_children(const std::string& name, std::optional<std::string> started_with, bool kept) {
  std::lock_guard lock(kept_mutex);
  if (kept) {
    kept_entries[name] = std::move(started_with);
  } else {
    kept_entries.erase(name);
  }
}

std::vector<std::pair<std::string, std::optional<std::string>>> kept_from_children() {
  std::lock_guard lock(kept_mutex);
  return {kept_entries.begin(), kept_entries.end()};
}

EnvPairs current_environment() {
  std::lock_guard lock(kept_mutex);
  EnvPairs out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const auto name = entry.substr(0, eq);
    if (const auto kept = kept_entries.find(name); kept != kept_entries.end()) {
      if (const auto& value = kept->second) out.emplace_back(std::string(name), *value);
      continue;
    }
    out.emplace_back(std::string(name), std::string(entry.substr(eq + 1)));
  }
  // Started with an entry the app has since removed: children still get it.
  for (const auto& [name, value] : kept_entries) {
    if (!value) continue;
    const bool listed = std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
    if (!listed) out.emplace_back(name, *value);
  }
  return out;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    auto end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const auto dir = path_value.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

Result<Child> Child::spawn(asio::any_io_executor ex, Command cmd) {
  const EnvPairs env = child_environment(cmd);
  std::string program = cmd.program;
  if (program.find('/') == std::string::npos) {
    auto found = find_in_path(program, lookup(env, "PATH"));
    if (!found) return errno_error(ENOENT);
    program = found->string();
  }

  // Everything the child needs is built here: the child itself only makes system calls.
  std::vector<std::string> env_text;
  env_text.reserve(env.size() + 1);
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::string mark;
  if (cmd.follow_escapes) {
    static std::atomic<std::uint64_t> next_job{0};
    mark = run_mark() + std::to_string(++next_job);
    env_text.push_back(mark);
  }
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text;
  argv_text.push_back(cmd.program);
  argv_text.insert(argv_text.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

  Fd null_fd;
  auto need_null = [&] {
    return cmd.stdin_mode == Stdio::Null || cmd.stdout_mode == Stdio::Null || cmd.stderr_mode == Stdio::Null;
  };
  if (need_null()) {
    null_fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.fd < 0) return errno_error(errno).context("open /dev/null");
  }
  PipePair in, out, err;
  if (cmd.stdin_mode == Stdio::Pipe) {
    PELKO_TRY(auto p, make_pipe());
    in = std::move(p);
  }
  if (cmd.stdout_mode == Stdio::Pipe) {
    PELKO_TRY(auto p, make_pipe());
    out = std::move(p);
  }
  if (cmd.stderr_mode == Stdio::Pipe) {
    PELKO_TRY(auto p, make_pipe());
    err = std::move(p);
  }
  StartPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = cwd.empty() ? nullptr : cwd.c_str();
  plan.stdin_fd = cmd.stdin_mode == Stdio::Pipe ? in.read.fd : cmd.stdin_mode == Stdio::Null ? null_fd.fd : -1;
  plan.stdout_fd = cmd.stdout_mode == Stdio::Pipe ? out.write.fd : cmd.stdout_mode == Stdio::Null ? null_fd.fd : -1;
  plan.stderr_fd = cmd.stderr_mode == Stdio::Pipe ? err.write.fd : cmd.stderr_mode == Stdio::Null ? null_fd.fd : -1;
  plan.own_group = cmd.own_group;
  plan.keep_fds = cmd.keep_fds.data();
  plan.keep_count = cmd.keep_fds.size();
  plan.parent = ::getpid();

  int start_errno = 0;
  const pid_t pid = Spawners::get().start(plan, start_errno);
  if (pid < 0) return errno_error(start_errno).context("fork");
  if (plan.error != 0) {
    // The child could not run the program and has exited.
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return errno_error(plan.error);
  }
  // The start returns once the child has called exec, so it leads its group by now.
  const bool own_group = cmd.own_group;
  if (own_group) GroupGuard::get().add(pid);
  if (own_group && !mark.empty()) MarkedGroups::get().add(pid, mark);
  Child c;
  c.pid_ = pid;
  c.group_ = own_group;
  c.mark_ = std::move(mark);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) c.pidfd_.emplace(ex, pidfd);
  if (cmd.stdin_mode == Stdio::Pipe) c.stdin_.emplace(ex, in.write.release());
  if (cmd.stdout_mode == Stdio::Pipe) c.stdout_.emplace(ex, out.read.release());
  if (cmd.stderr_mode == Stdio::Pipe) c.stderr_.emplace(ex, err.read.release());
  return c;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      group_(o.group_),
      reaped_(o.reaped_),
      status_(std::move(o.status_)),
      mark_(std::move(o.mark_)),
      pidfd_(std::move(o.pidfd_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)) {
  o.pidfd_.reset();
  o.stdin_.reset();
  o.stdout_.reset();
  o.stderr_.reset();
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    reaped_ = o.reaped_;
    status_ = std::move(o.status_);
    mark_ = std::move(o.mark_);
    pidfd_ = std::move(o.pidfd_);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    o.pidfd_.reset();
    o.stdin_.reset();
    o.stdout_.reset();
    o.stderr_.reset();
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ <= 0) return;
  // Like a job closing: whatever is left of the group goes, even after the child itself has exited. The leader
  // is reaped only now, so until here its number could not be handed to another group.
  kill();
  if (group_) GroupGuard::get().remove(pid_);
  if (group_ && !mark_.empty()) MarkedGroups::get().remove(pid_);
  mark_.clear();
  if (!reaped_) reap_later(pid_);
  pidfd_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  pid_ = -1;
}

std::optional<Pipe> Child::take_stdin() { return std::exchange(stdin_, std::nullopt); }
std::optional<Pipe> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }
std::optional<Pipe> Child::take_stderr() { return std::exchange(stderr_, std::nullopt); }

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  // The exit is read without reaping: the leader stays a zombie until the handle goes, holding its number (and
  // with it the group's) so that a later kill of the group can reach nothing but what is left of it.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r == 0 && info.si_pid == pid_) {
    status_ = decode_exit(info);
  } else if (r < 0 && errno == ECHILD) {
    status_ = ExitStatus{};  // reaped elsewhere; nothing more to learn
    reaped_ = true;
  }
  return status_;
}

std::optional<Pipe> Child::exit_descriptor() {
  if (!pidfd_) return std::nullopt;
  const int fd = ::fcntl(pidfd_->native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return Pipe(pidfd_->get_executor(), fd);
}

asio::awaitable<ExitStatus> Child::wait() {
  for (;;) {
    if (auto s = try_wait()) co_return *s;
    if (pidfd_) {
      auto [ec] = co_await pidfd_->async_wait(Pipe::wait_read, asio::as_tuple(asio::use_awaitable));
      if (!ec) continue;
    }
    // Without a process descriptor (or after an error on it), poll gently.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool descriptor = pidfd_.has_value();
  // Only the exit read back or the deadline ends the wait. The process descriptor turning readable is a hint, not
  // the exit: the reactor hands the bookkeeping of a descriptor closed while an event for it was on its way to the
  // next descriptor registered, event included, and a running child taken for timed out would be killed.
  for (;;) {
    if (auto s = try_wait()) co_return s;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return std::nullopt;
    if (descriptor && pidfd_) {
      asio::steady_timer timer(ex, deadline);
      auto [order, e1, e2] = co_await asio::experimental::make_parallel_group(
                                 pidfd_->async_wait(Pipe::wait_read, asio::deferred), timer.async_wait(asio::deferred))
                                 .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      (void)e2;
      if (order[0] == 0 && e1) descriptor = false;  // the descriptor failed: poll instead
      continue;
    }
    asio::steady_timer t(ex, std::min(deadline, now + std::chrono::milliseconds(20)));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void Child::signal(int sig) {
  if (pid_ <= 0 || reaped_) return;
  if (group_) {
    ::kill(-pid_, sig);
  } else if (!status_) {
    ::kill(pid_, sig);
  }
}

void Child::kill() {
  signal(SIGKILL);
  if (pid_ > 0) kill_marked(mark_);
}

void kill_group(pid_t group) {
  if (group <= 0) return;
  ::kill(-group, SIGKILL);
  kill_marked(MarkedGroups::get().of(group));
}

namespace {

// How long the output pipes may stay open once the child has exited and its group is gone: a process that left
// the group (setsid) can hold them for ever.
constexpr std::chrono::milliseconds kPipeGrace{300};

// The two output readers of one run; the last one to finish cuts the grace wait short.
struct Readers {
  explicit Readers(asio::any_io_executor ex) : grace(ex) {}
  int open = 2;
  asio::steady_timer grace;
};

asio::awaitable<void> drain(std::shared_ptr<Pipe> pipe, std::shared_ptr<std::string> into, std::size_t cap,
                            std::shared_ptr<Readers> readers) {
  char buf[8192];
  for (;;) {
    auto [ec, n] = co_await pipe->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0 && into->size() < cap) into->append(buf, std::min(n, cap - into->size()));
    if (ec) break;
  }
  if (--readers->open == 0) readers->grace.cancel();
}

}  // namespace

asio::awaitable<Result<Output>> run_output(Command cmd, std::optional<std::chrono::milliseconds> limit,
                                           std::size_t max_bytes) {
  // The readers and the waiter share the pipes and the count, so they all run on one strand.
  auto ex = asio::make_strand(co_await asio::this_coro::executor);
  cmd.stdin_mode = Stdio::Null;
  cmd.stdout_mode = Stdio::Pipe;
  cmd.stderr_mode = Stdio::Pipe;
  PELKO_CO_TRY(auto spawned, Child::spawn(ex, std::move(cmd)));
  Child child = std::move(spawned);
  auto out = std::make_shared<std::string>();
  auto err = std::make_shared<std::string>();
  auto stdout_pipe = child.take_stdout();
  auto stderr_pipe = child.take_stderr();
  if (!stdout_pipe || !stderr_pipe) co_return Error("the child's output pipes are missing");  // never: piped above
  auto out_pipe = std::make_shared<Pipe>(std::move(*stdout_pipe));
  auto err_pipe = std::make_shared<Pipe>(std::move(*stderr_pipe));
  auto readers = std::make_shared<Readers>(ex);
  bool timed_out = false;
  // The waiter is the function handed to co_spawn, which keeps it (and so what it refers to) until it ends.
  auto waiter = asio::co_spawn(
      ex,
      [&]() -> asio::awaitable<ExitStatus> {
        std::optional<ExitStatus> s;
        if (limit) {
          s = co_await child.wait_for(*limit);
          if (!s) {
            timed_out = true;
            child.kill();
          }
        }
        if (!s) s = co_await child.wait();
        child.kill();  // stragglers holding the pipes open
        if (readers->open > 0) {
          readers->grace.expires_after(kPipeGrace);
          co_await readers->grace.async_wait(asio::as_tuple(asio::use_awaitable));
          if (readers->open > 0) {
            boost::system::error_code ignored;
            out_pipe->close(ignored);
            err_pipe->close(ignored);
          }
        }
        co_return *s;
      },
      asio::deferred);
  auto [order, e1, e2, e3, status] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, drain(out_pipe, out, max_bytes, readers), asio::deferred),
          asio::co_spawn(ex, drain(err_pipe, err, max_bytes, readers), asio::deferred), std::move(waiter))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  (void)e1;
  (void)e2;
  (void)e3;
  co_return Output{status, std::move(*out), std::move(*err), timed_out};
}

}  // namespace pelko::platform
