// The workspace's git status poll beside one `git status --porcelain=v2`, both started from this process the same
// way (the panel's git runner), in turns, for bench/git_status.sh.
//   bench_git_status <root> <runs>
// Polls twice first (the first poll learns the repository, as the open workspace's first poll does), then times
// `runs` polls and `runs` plain status runs in turns (A B A B). Prints
//   "<first poll ms> <poll median ms> <status median ms> <changed paths>"
// and fails (status 1) when the poll's changed paths are not the plain status's.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "git/status.hpp"
#include "runtime/runtime.hpp"

using namespace pelko;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[(v.size() - 1) / 2];
}

// The paths of porcelain v2 output (one record a line; renames are not part of the benchmark's trees).
std::set<std::string> plain_paths(const std::string& out) {
  std::set<std::string> paths;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("? ")) {
      paths.insert(line.substr(2));
    } else if (line.starts_with("1 ")) {
      std::size_t at = 0;
      for (int i = 0; i < 8 && at != std::string::npos; ++i) at = line.find(' ', at + 1);
      if (at != std::string::npos) paths.insert(line.substr(at + 1));
    }
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <root> <runs>\n";
    return 2;
  }
  const std::string root = argv[1];
  const int runs = std::atoi(argv[2]);
  runtime::Runtime rt(2, 2);
  auto poll = [&] { return boost::asio::co_spawn(rt.executor(), git::status(root), boost::asio::use_future).get(); };
  auto plain = [&] {
    return boost::asio::co_spawn(rt.executor(), git::run_git(root, git::argv("status", "--porcelain=v2"), 30),
                                 boost::asio::use_future)
        .get();
  };

  auto start = Clock::now();
  auto first = poll();
  const double first_ms = ms_since(start);
  if (!first) {
    std::cerr << first.error().text() << "\n";
    return 1;
  }
  if (!poll()) return 1;

  std::vector<double> ours, reference;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    auto got = poll();
    ours.push_back(ms_since(start));
    start = Clock::now();
    auto ref = plain();
    reference.push_back(ms_since(start));
    if (i > 0) continue;
    if (!got || !ref || !ref->ok) {
      std::cerr << "a run failed\n";
      return 1;
    }
    std::set<std::string> polled;
    for (const auto* list : {"staged", "changes"}) {
      for (const auto& c : (*got)[list]) polled.insert(c["path"].get<std::string>());
    }
    if (polled != plain_paths(ref->stdout_bytes)) {
      std::cerr << "FAILED: the poll's changed paths differ from git status's\n";
      return 1;
    }
  }
  const auto size = (*first)["staged"].size() + (*first)["changes"].size();
  std::printf("%.1f %.2f %.2f %zu\n", first_ms, median(ours), median(reference), size);
  return 0;
}
