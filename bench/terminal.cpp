// The local terminal's output path: a command run through project::exec, every "local-term" event built and handed
// to a front end that counts them. Prints the wall time, CPU time and peak memory of this process (the app's side:
// reading the pipes, splitting lines, decoding, gathering, event JSON) and the events it sent, beside the same
// command's output read by `cat` from a pipe (`bash -c '<command> | cat >/dev/null'`: wall time, and the largest
// peak memory of its processes), for bench/terminal.sh. Fails (status 1) unless every one of the expected lines
// either reached an event or was counted in one as skipped.
//   bench_terminal <folder> <command> <expected lines>
#include "project/terminal.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "runtime/runtime.hpp"

using namespace pelko;

namespace {

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Counts lines by their "stream" keys and reads "skipped", without parsing each event (the benchmark's outputs need
// no escapes), so the counting costs this process next to nothing. Pieces of an endless line that went are told by
// their size ("skippedBytes" with "skippedPieces"): each was a whole piece of max_line_bytes (the last, shorter
// piece is the newest, which always arrives).
class Counter final : public lib::AppHandle {
 public:
  void emit_text(std::string_view, std::string payload) override {
    ++events_;
    bytes_ += payload.size();
    if (payload.find("\"kind\":\"done\"") != std::string::npos) {
      done_.set_value();
      return;
    }
    lines_ += count_of(payload, "\"stream\":");
    if (const auto at = payload.find("\"skipped\":"); at != std::string::npos) {
      skipped_ += std::strtoull(payload.c_str() + at + 10, nullptr, 10);
    }
    if (payload.find("\"skippedPieces\":true") != std::string::npos) {
      const auto at = payload.find("\"skippedBytes\":");
      if (at != std::string::npos)
        skipped_ += std::strtoull(payload.c_str() + at + 15, nullptr, 10) / project::max_line_bytes;
    }
  }
  std::atomic<std::size_t> events_{0};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::size_t> lines_{0};
  std::atomic<std::size_t> skipped_{0};
  std::promise<void> done_;
};

double cpu_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// `bash -c '<command> | cat >/dev/null'`: its wall time and the largest peak memory of its processes.
std::pair<double, double> cat_reference(const std::string& folder, const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    const std::string line = "(" + command + ") | cat >/dev/null";
    ::execlp("bash", "bash", "--noprofile", "--norc", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double wall = ms_since(t0);
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  return {wall, children.ru_maxrss / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " <folder> <command> <expected lines>\n";
    return 2;
  }
  const std::string folder = argv[1];
  const std::string command = argv[2];
  const std::size_t expected = std::strtoull(argv[3], nullptr, 10);

  runtime::Runtime rt(2, 2);
  auto stop_slot = std::make_shared<project::StopSlot>();
  auto app = std::make_shared<Counter>();
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const long base_kib = before.ru_maxrss;
  const auto t0 = std::chrono::steady_clock::now();
  auto started =
      boost::asio::co_spawn(rt.executor(), project::exec(stop_slot, app, folder, command), boost::asio::use_future)
          .get();
  if (!started) {
    std::cerr << started.error().full() << "\n";
    return 1;
  }
  app->done_.get_future().wait();
  const double wall = ms_since(t0);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const auto [cat_wall, cat_mem] = cat_reference(folder, command);

  if (app->lines_.load() + app->skipped_.load() != expected) {
    std::fprintf(stderr, "FAILED: %zu lines arrived and %zu were counted as skipped, of %zu\n", app->lines_.load(),
                 app->skipped_.load(), expected);
    return 1;
  }
  std::printf("%-8s %9s %9s %13s %8s %10s %10s\n", "", "wall ms", "cpu ms", "peak mem MiB", "events", "event KiB",
              "lines sent");
  std::printf(
      "%-8s %9.0f %9.0f %13.1f %8zu %10zu %10zu   (peak %.1f MiB before the run; %zu lines counted as skipped)\n",
      "pelko", wall, cpu_ms(after) - cpu_ms(before), after.ru_maxrss / 1024.0, app->events_.load(),
      app->bytes_.load() >> 10, app->lines_.load(), base_kib / 1024.0, app->skipped_.load());
  std::printf("%-8s %9.0f %9s %13.1f\n", "cat", cat_wall, "-", cat_mem);
  std::printf("figures %.0f %.0f %.1f %.0f %.1f %zu\n", wall, cpu_ms(after) - cpu_ms(before), after.ru_maxrss / 1024.0,
              cat_wall, cat_mem, app->events_.load());
  return 0;
}
