#pragma once
// Runs a short-lived program to completion from a plain thread: argument vector (no shell), working folder, an
// explicit environment, standard input empty, standard output and error captured whole, and a time-out after which
// the program and everything it started are killed. For helpers like git whose output is read once it exits.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelko::platform {

struct CapturedRun {
  std::vector<std::string> argv;  // argv[0] is looked up on the PATH of `env` when it holds no "/"
  std::filesystem::path cwd;
  std::vector<std::string> env;  // "NAME=value" entries, the child's whole environment
  std::chrono::milliseconds timeout{60000};
};

struct CapturedOutput {
  int exit_code = -1;  // the exit status, or 128 + signal number when a signal ended the program
  std::string out;
  std::string err;
};

// The program's outcome whatever its exit status. Errors: the program could not be started (the system's text as
// the cause of "start <program>") or it ran past the time-out (then it was killed with its whole process group).
struct TimedOut {};
Result<CapturedOutput> run_captured(const CapturedRun& run);

// The current process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace pelko::platform
