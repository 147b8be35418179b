// The agent's `grep` tool run in this process, for bench/agent_grep.sh.
//   bench_agent_grep <root> '<json args>' <runs>
// Runs the tool `runs` times and prints "<median ms> <result lines> <peak memory KiB>" (the peak resident size of
// the whole process); with BENCH_PRINT_RESULT set, the tool's answer follows. With BENCH_EACH_SEARCH set, each
// search's wall time, CPU time, minor faults and context switches (voluntary + involuntary) go to standard error:
// the first search of a process pays for its threads and pages.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "files/path_guard.hpp"
#include "workspace/tools/read_tools.hpp"

using namespace pelko;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " <root> '<json args>' <runs>\n";
    return 2;
  }
  auto root = files::validate_root(argv[1]);
  auto args = json::parse(argv[2]);
  if (!root || !args) {
    std::cerr << "bad root or arguments\n";
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[3]));
  workspace::WorkspacePolicy policy(workspace::default_policy_config());
  std::vector<double> times;
  workspace::ToolOutcome out;
  for (int i = 0; i < runs; ++i) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    out = workspace::tools::grep(*root, policy, *args);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (std::getenv("BENCH_EACH_SEARCH")) {
      rusage after{};
      ::getrusage(RUSAGE_SELF, &after);
      auto ms = [](const timeval& a, const timeval& b) {
        return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_usec - a.tv_usec) / 1e3;
      };
      std::fprintf(
          stderr, "search %d: %.1f ms, CPU %.1f ms user %.1f ms system, %ld minor faults, %ld + %ld switches\n", i + 1,
          times.back(), ms(before.ru_utime, after.ru_utime), ms(before.ru_stime, after.ru_stime),
          after.ru_minflt - before.ru_minflt, after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw);
    }
  }
  std::sort(times.begin(), times.end());
  std::size_t lines = 1;
  for (char c : out.content) lines += c == '\n';
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%.1f %zu %ld\n", times[(times.size() - 1) / 2], lines, usage.ru_maxrss);
  if (std::getenv("BENCH_PRINT_RESULT")) std::printf("%s\n", out.content.c_str());
  return out.ok ? 0 : 1;
}
