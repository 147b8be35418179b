// Takes checkpoints of one project folder the way a running app takes them, for bench/checkpoints.sh.
//   bench_checkpoints <project root>
// Reads one request per line from standard input, "<data folder>\t<label>", and answers with a line "<milliseconds>
// <commit id> <milliseconds of the opening>". The first request on a data folder opens its store (and sets it up),
// as a session start does; later ones take their checkpoint on the store already open, as a session's turns do (the
// opening then 0.0). An empty label opens the store again alone, as the next session start on the project does, and
// keeps it for later requests: the answer is "<milliseconds> - <milliseconds>". The process stays up between
// requests as the app does, so the script times a checkpoint from its request to its answer: the git processes it
// starts are in that time, the start of this program is not (the app has long started when it takes a checkpoint).
// The first failure is printed on standard error and ends the program.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "files/path_guard.hpp"
#include "workspace/checkpoint.hpp"

using namespace pelko;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <project root>   (requests on standard input: <data folder>\\t<label>)\n";
    return 2;
  }
  auto root = files::validate_root(argv[1]);
  if (!root) {
    std::cerr << "root: " << root.error().text() << "\n";
    return 2;
  }
  // The store of each data folder, open as a session holds it.
  std::map<std::string, workspace::checkpoint::CheckpointStore> stores;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
      std::cerr << "request without a tab: " << line << "\n";
      return 2;
    }
    auto start = std::chrono::steady_clock::now();
    const std::string data = line.substr(0, tab);
    auto open = stores.find(data);
    if (open == stores.end() || tab + 1 == line.size()) {
      open = stores.insert_or_assign(data, workspace::checkpoint::open_store_in(data, *root)).first;
    }
    const auto& store = open->second;
    auto opened = std::chrono::steady_clock::now();
    if (tab + 1 == line.size()) {
      if (!store.enabled) {
        std::cerr << "the store did not open: " << store.unavailable << "\n";
        return 1;
      }
      const auto open_ms = std::chrono::duration<double, std::milli>(opened - start).count();
      std::printf("%.1f - %.1f\n", open_ms, open_ms);
      std::fflush(stdout);
      continue;
    }
    auto id = workspace::checkpoint::create_checkpoint(store, line.substr(tab + 1));
    auto end = std::chrono::steady_clock::now();
    auto ms = std::chrono::duration<double, std::milli>(end - start).count();
    auto open_ms = std::chrono::duration<double, std::milli>(opened - start).count();
    if (!id) {
      std::cerr << id.error().full() << "\n";
      return 1;
    }
    std::printf("%.1f %s %.1f\n", ms, id->c_str(), open_ms);
    std::fflush(stdout);
  }
  return 0;
}
