// The local terminal's output path: `cat <file>` run through project::exec, every "local-term" event built and
// handed to a front end that counts them. Prints the CPU time and peak memory of this process (the reader side:
// line splitting, decoding, event JSON) beside `cat` reading the same bytes from a pipe (`cat <file> | cat`,
// measured on the second cat), for bench/terminal.sh. Fails (status 1) unless every byte of the file arrived.
//   bench_terminal <file>
#include "project/terminal.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>

#include "runtime/runtime.hpp"

using namespace pelko;

namespace {

class Counter final : public lib::AppHandle {
 public:
  void emit_text(std::string_view, std::string payload) override {
    bytes_ += payload.size();
    if (payload.find("\"done\"") != std::string::npos) {
      done_.set_value();
    } else {
      ++lines_;
      // The line's text, for the check that every byte arrived (the benchmark's files need no escapes).
      const auto start = payload.find("\"line\":\"");
      const auto end = payload.rfind("\",\"stream\":");
      if (start != std::string::npos && end != std::string::npos && end >= start + 8) text_ += end - (start + 8);
    }
  }
  std::atomic<std::size_t> lines_{0};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::size_t> text_{0};
  std::promise<void> done_;
};

double cpu_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// `cat file | cat >/dev/null`: the second cat's CPU time and peak memory.
rusage cat_reference(const std::string& file) {
  int p[2];
  if (::pipe(p) != 0) std::abort();
  const pid_t producer = ::fork();
  if (producer == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const pid_t consumer = ::fork();
  if (consumer == 0) {
    ::dup2(p[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(p[0]);
    ::close(p[1]);
    ::execlp("cat", "cat", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[0]);
  ::close(p[1]);
  int status = 0;
  rusage usage{};
  ::wait4(consumer, &status, 0, &usage);
  ::waitpid(producer, &status, 0);
  return usage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <file>\n";
    return 2;
  }
  const std::string file = std::filesystem::canonical(argv[1]).string();
  const std::string folder = std::filesystem::path(file).parent_path().string();

  runtime::Runtime rt(2, 2);
  auto stop_slot = std::make_shared<project::StopSlot>();
  auto app = std::make_shared<Counter>();
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const long base_kib = before.ru_maxrss;
  auto started = boost::asio::co_spawn(rt.executor(), project::exec(stop_slot, app, folder, "cat '" + file + "'"),
                                       boost::asio::use_future)
                     .get();
  if (!started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  app->done_.get_future().wait();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const rusage cat = cat_reference(file);

  // Every byte of the file arrived: the lines' text plus the line breaks that ended them.
  std::size_t size = 0, breaks = 0;
  if (FILE* in = std::fopen(file.c_str(), "rb")) {
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
      size += n;
      for (std::size_t i = 0; i < n; ++i) breaks += buf[i] == '\n';
    }
    std::fclose(in);
  }
  if (app->text_.load() + breaks != size) {
    std::fprintf(stderr, "FAILED: the events carried %zu bytes of text and %zu line breaks for a file of %zu bytes\n",
                 app->text_.load(), breaks, size);
    return 1;
  }

  std::printf("%-8s %10s %14s %10s\n", "", "cpu ms", "peak mem MiB", "events");
  std::printf("%-8s %10.0f %14.1f %10zu   (peak %.1f MiB before the run; %zu MiB of event JSON)\n", "pelko",
              cpu_ms(after) - cpu_ms(before), after.ru_maxrss / 1024.0, app->lines_.load(), base_kib / 1024.0,
              app->bytes_.load() >> 20);
  std::printf("%-8s %10.0f %14.1f %10s\n", "cat", cpu_ms(cat), cat.ru_maxrss / 1024.0, "-");
  std::printf("figures %.0f %.1f %.0f %.1f\n", cpu_ms(after) - cpu_ms(before), after.ru_maxrss / 1024.0, cpu_ms(cat),
              cat.ru_maxrss / 1024.0);
  return 0;
}
