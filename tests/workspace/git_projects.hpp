#pragma once
// Small real repositories for the command policy's tests: git run plainly in a folder, and a commit of all that is
// there under a fixed identity.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/run_blocking.hpp"

namespace pelko::testing {

// git `args` in `cwd`; its standard output, or a failure of the test.
inline std::string git_in(const std::filesystem::path& cwd, std::vector<std::string> args) {
  platform::Command cmd;
  cmd.program = "git";
  cmd.args = {"-c", "user.name=Test",          "-c", "user.email=test@example.invalid",
              "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.cwd = cwd;
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Pipe;
  auto out = platform::run_output_blocking(std::move(cmd), std::chrono::seconds(60));
  EXPECT_TRUE(out.ok()) << (out ? "" : out.error().full());
  if (!out) return {};
  EXPECT_EQ(out->status.as_code(), 0) << "git " << args.front() << ": " << out->err;
  return out->out;
}

// A repository at `dir` (made when missing) holding everything in it as one commit.
inline void commit_all(const std::filesystem::path& dir, const std::string& message = "work") {
  if (!std::filesystem::exists(dir / ".git")) git_in(dir, {"init", "-q"});
  git_in(dir, {"add", "-A"});
  git_in(dir, {"commit", "-q", "--allow-empty", "-m", message});
}

}  // namespace pelko::testing
