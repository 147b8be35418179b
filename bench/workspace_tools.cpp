// Runs one workspace tool the way a session does and prints how long it took, for bench/workspace_tools.sh.
//   bench_workspace_tools <grep|glob|list_dir|read_file> <root> '<json args>'
// Prints "<milliseconds> <result lines>" on one line; with BENCH_PRINT_RESULT set, the tool's answer follows
// (to compare two builds' answers).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "files/path_guard.hpp"
#include "workspace/tools/read_tools.hpp"

using namespace pelko;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " <grep|glob|list_dir|read_file> <root> '<json args>'\n";
    return 2;
  }
  const std::string tool = argv[1];
  auto root = files::validate_root(argv[2]);
  if (!root) {
    std::cerr << "root: " << root.error().text() << "\n";
    return 2;
  }
  auto args = json::parse(argv[3]);
  if (!args) {
    std::cerr << "args: " << args.error().full() << "\n";
    return 2;
  }
  workspace::WorkspacePolicy policy(workspace::default_policy_config());
  auto start = std::chrono::steady_clock::now();
  workspace::ToolOutcome out;
  if (tool == "grep") out = workspace::tools::grep(*root, policy, *args);
  else if (tool == "glob") out = workspace::tools::glob(*root, policy, *args);
  else if (tool == "list_dir") out = workspace::tools::list_dir(*root, policy, *args);
  else if (tool == "read_file") out = workspace::tools::read_file(*root, policy, *args);
  else {
    std::cerr << "unknown tool " << tool << "\n";
    return 2;
  }
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::size_t lines = 1;
  for (char c : out.content) lines += c == '\n';
  std::printf("%.1f %zu\n", ms, lines);
  if (std::getenv("BENCH_PRINT_RESULT")) std::printf("%s\n", out.content.c_str());
  return out.ok ? 0 : 1;
}
