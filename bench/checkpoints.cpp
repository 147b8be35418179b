// Times one checkpoint of a project folder the way a session takes it, for bench/checkpoints.sh.
//   bench_checkpoints <project root> <data folder> <label>
// Prints "<milliseconds> <commit id> <tree id>" (the tree, outside the timing, to compare with plain git's).
#include <chrono>
#include <cstdio>
#include <iostream>

#include "files/path_guard.hpp"
#include "workspace/checkpoint.hpp"

using namespace pelko;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " <project root> <data folder> <label>\n";
    return 2;
  }
  auto root = files::validate_root(argv[1]);
  if (!root) {
    std::cerr << "root: " << root.error().text() << "\n";
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto store = workspace::checkpoint::open_store_in(argv[2], *root);
  auto id = workspace::checkpoint::create_checkpoint(store, argv[3]);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!id) {
    std::cerr << id.error().full() << "\n";
    return 1;
  }
  auto tree = workspace::checkpoint::run_git(store, {"rev-parse", *id + "^{tree}"});
  if (!tree) {
    std::cerr << tree.error().full() << "\n";
    return 1;
  }
  std::printf("%.1f %s %s\n", ms, id->c_str(), tree->substr(0, tree->find('\n')).c_str());
  return 0;
}
