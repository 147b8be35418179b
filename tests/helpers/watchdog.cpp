#include "helpers/watchdog.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The signal that asks a thread for its stack: a real-time one that nothing else in the process uses.
int stack_signal() { return SIGRTMIN + 5; }

using MaskCall = int (*)(int, const sigset_t*, sigset_t*);

int set_mask_but_stack_signal(MaskCall real, int how, const sigset_t* set, sigset_t* old) {
  if (!set || how == SIG_UNBLOCK || !sigismember(set, stack_signal())) return real(how, set, old);
  sigset_t without = *set;
  sigdelset(&without, stack_signal());
  return real(how, &without, old);
}

}  // namespace

// Asio's thread pools (among them the runtime's blocking pool, where keyring and HTTP calls wait) start their
// threads with every signal blocked, and a thread that blocks the stack signal never shows its stack. In this binary
// these two stand in for the C library's (exported, also for the libraries it loads): they set the mask asked for,
// less that one signal.
extern "C" int pthread_sigmask(int how, const sigset_t* __restrict set, sigset_t* __restrict old) noexcept {
  static const auto real = reinterpret_cast<MaskCall>(dlsym(RTLD_NEXT, "pthread_sigmask"));
  return set_mask_but_stack_signal(real, how, set, old);
}
extern "C" int sigprocmask(int how, const sigset_t* __restrict set, sigset_t* __restrict old) noexcept {
  static const auto real = reinterpret_cast<MaskCall>(dlsym(RTLD_NEXT, "sigprocmask"));
  return set_mask_but_stack_signal(real, how, set, old);
}

namespace pelko::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxThreads = 512;
constexpr int kMaxFrames = 64;
constexpr int kHandlerFrames = 2;  // the handler itself and the signal's return trampoline
constexpr auto kAnswerLimit = std::chrono::seconds(10);
constexpr auto kSymbolizeLimit = std::chrono::seconds(30);

// One thread's stack, written by its own handler.
struct Capture {
  std::atomic<pid_t> tid{0};
  std::atomic<int> depth{-1};
  void* frames[kMaxFrames];
};
Capture g_captures[kMaxThreads];
std::atomic<int> g_capture_count{0};

pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The stack signal's handler. backtrace() is not on POSIX's list of async-signal-safe calls, but it is safe enough
// here: the unwinder it loads on first use is loaded before any handler runs (install_watchdog), after which it
// allocates nothing, and the process is about to abort anyway. A thread answering late writes only its own slot.
void capture_stack(int) {
  const int saved_errno = errno;
  const pid_t me = current_thread_id();
  const int count = g_capture_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    Capture& c = g_captures[i];
    if (c.tid.load(std::memory_order_relaxed) != me) continue;
    c.depth.store(::backtrace(c.frames, kMaxFrames), std::memory_order_release);
    break;
  }
  errno = saved_errno;
}

void say(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string read_line_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return "?";
  std::string text(buf, static_cast<std::size_t>(n));
  return text.substr(0, text.find('\n'));
}

std::vector<pid_t> thread_ids() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    out.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  ::closedir(dir);
  return out;
}

// Where the binary itself is loaded: addresses in it are read back by addr2line as offsets from its base.
struct Image {
  std::uintptr_t base = 0;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;
  bool holds(std::uintptr_t pc) const {
    for (const auto& [begin, end] : segments)
      if (pc >= begin && pc < end) return true;
    return false;
  }
};

Image main_image() {
  Image image;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        auto* img = static_cast<Image*>(out);
        img->base = info->dlpi_addr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
            img->segments.emplace_back(info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        }
        return 1;  // the first object is the program itself
      },
      &image);
  return image;
}

std::string hex(std::uintptr_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%zx", static_cast<std::size_t>(value));
  return buf;
}

// "function at file:line" for each offset in the binary, calls inlined there included, by addr2line; whatever it
// could not say within its time is left out.
std::map<std::uintptr_t, std::string> symbolize(const std::vector<std::uintptr_t>& offsets) {
  std::map<std::uintptr_t, std::string> out;
  char exe[4096];
  const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0 || offsets.empty()) return out;
  exe[len] = '\0';
  std::vector<std::string> args{"addr2line", "-C", "-f", "-i", "-p", "-a", "-e", exe};
  for (auto offset : offsets) args.push_back(hex(offset));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "addr2line", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string text;
  const auto deadline = Clock::now() + kSymbolizeLimit;
  while (rc == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[65536];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (rc == 0) {
    ::kill(pid, SIGKILL);  // gone already unless it overstayed
    ::waitpid(pid, nullptr, 0);
  }

  // "0x…: f at file:line", then " (inlined by) g at file:line" for each call it was inlined into.
  std::uintptr_t current = 0;
  bool have = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("0x", 0) == 0) {
      const auto colon = line.find(": ");
      if (colon == std::string::npos) continue;
      current = static_cast<std::uintptr_t>(std::strtoull(line.c_str(), nullptr, 16));
      have = true;
      out[current] = line.substr(colon + 2);
    } else if (have) {
      out[current] += "\n        " + line.substr(line.find_first_not_of(' '));
    }
  }
  return out;
}

// Asks every other thread for its stack, prints them all and returns.
void dump_stacks() {
  const pid_t self = current_thread_id();
  const pid_t process = ::getpid();
  std::vector<pid_t> tids;
  for (pid_t tid : thread_ids())
    if (tid != self && static_cast<int>(tids.size()) < kMaxThreads) tids.push_back(tid);
  for (std::size_t i = 0; i < tids.size(); ++i) {
    g_captures[i].depth.store(-1, std::memory_order_relaxed);
    g_captures[i].tid.store(tids[i], std::memory_order_relaxed);
  }
  g_capture_count.store(static_cast<int>(tids.size()), std::memory_order_release);
  for (pid_t tid : tids) ::syscall(SYS_tgkill, process, tid, stack_signal());
  const auto deadline = Clock::now() + kAnswerLimit;
  for (std::size_t i = 0; i < tids.size(); ++i)
    while (g_captures[i].depth.load(std::memory_order_acquire) < 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));

  const Image image = main_image();
  std::vector<std::uintptr_t> offsets;
  // A return address points after its call: the call's own line is one byte back. The interrupted frame's address
  // is the instruction itself.
  auto offset_of = [&](std::size_t i, int frame) -> std::optional<std::uintptr_t> {
    const auto pc = reinterpret_cast<std::uintptr_t>(g_captures[i].frames[frame]);
    if (!image.holds(pc)) return std::nullopt;
    return pc - image.base - (frame == kHandlerFrames ? 0 : 1);
  };
  for (std::size_t i = 0; i < tids.size(); ++i)
    for (int f = kHandlerFrames; f < g_captures[i].depth.load(std::memory_order_acquire); ++f)
      if (auto offset = offset_of(i, f)) offsets.push_back(*offset);
  const auto named = symbolize(offsets);

  for (std::size_t i = 0; i < tids.size(); ++i) {
    const std::string task = "/proc/self/task/" + std::to_string(tids[i]);
    std::string text = "\n--- thread " + std::to_string(tids[i]) + " \"" + read_line_of(task + "/comm") + "\"" +
                       (tids[i] == process ? " (the main thread, running the tests)" : "") + "\n";
    const int depth = g_captures[i].depth.load(std::memory_order_acquire);
    if (depth < 0) {
      text += "    (no stack: it did not answer the signal; waiting in the kernel at " + read_line_of(task + "/wchan") +
              ")\n";
      say(text);
      continue;
    }
    char** raw = ::backtrace_symbols(g_captures[i].frames, depth);
    for (int f = kHandlerFrames; f < depth; ++f) {
      text += "  #" + std::to_string(f - kHandlerFrames) + (f - kHandlerFrames < 10 ? "  " : " ");
      const auto offset = offset_of(i, f);
      const auto it = offset ? named.find(*offset) : named.end();
      if (it != named.end()) text += it->second + "  [" + hex(*offset) + "]";
      else text += raw ? raw[f] : hex(reinterpret_cast<std::uintptr_t>(g_captures[i].frames[f]));
      text += "\n";
    }
    say(text);
  }
}

struct WatchState {
  std::mutex m;
  std::condition_variable changed;
  std::chrono::seconds limit{0};
  std::string step;
  Clock::time_point since;
};
// Never freed: the watching thread also times the exit after the last test, when statics are being destroyed.
WatchState* g_state = nullptr;

void begin_step(std::string step) {
  std::lock_guard l(g_state->m);
  g_state->step = std::move(step);
  g_state->since = Clock::now();
  g_state->changed.notify_all();
}

[[noreturn]] void watch() {
  pthread_setname_np(pthread_self(), "pelko-watchdog");
  std::unique_lock l(g_state->m);
  for (;;) {
    const auto due = g_state->since + g_state->limit;
    if (Clock::now() >= due) break;
    g_state->changed.wait_until(l, due);
  }
  // The lock stays held: a test that ends meanwhile waits here rather than exit under the dump.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - g_state->since).count();
  say("\n[ WATCHDOG ] " + g_state->step + " has run for " + std::to_string(seconds) + " s, over the limit of " +
      std::to_string(g_state->limit.count()) +
      " s (PELKO_TEST_WATCHDOG_SECONDS). The stacks of every thread follow; then the process aborts.\n");
  dump_stacks();
  say("\n[ WATCHDOG ] " + g_state->step + ": aborted after " + std::to_string(seconds) + " s.\n");
  std::abort();
}

class StepListener : public ::testing::EmptyTestEventListener {
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    begin_step(std::string("the set-up of ") + suite.name());
  }
  void OnTestStart(const ::testing::TestInfo& test) override {
    begin_step(std::string("the test ") + test.test_suite_name() + "." + test.name());
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    begin_step(std::string("what follows the test ") + test.test_suite_name() + "." + test.name());
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { begin_step("the exit after the last test"); }
};

}  // namespace

void install_watchdog() {
  long seconds = PELKO_TEST_WATCHDOG_DEFAULT;
  if (const char* text = std::getenv("PELKO_TEST_WATCHDOG_SECONDS"); text && *text) {
    char* end = nullptr;
    seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds < 0) {
      std::fprintf(stderr, "PELKO_TEST_WATCHDOG_SECONDS is not a number of seconds: %s\n", text);
      std::exit(2);
    }
  }
  if (seconds == 0) return;

  void* first[4];
  ::backtrace(first, 4);  // loads the unwinder here rather than in a signal handler
  struct sigaction action {};
  action.sa_handler = capture_stack;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(stack_signal(), &action, nullptr);

  g_state = new WatchState;
  g_state->limit = std::chrono::seconds(seconds);
  g_state->step = "the start of the program";
  g_state->since = Clock::now();
  std::thread(watch).detach();
  // The signal ends a wait in poll() or sleep() early, so a thread stuck at the exit may go on while the stacks are
  // written: the exit then stops here, at the lock the dump holds, instead of ending the process unreported.
  std::atexit([] { std::lock_guard l(g_state->m); });
  ::testing::UnitTest::GetInstance()->listeners().Append(new StepListener);
}

}  // namespace pelko::testing
