/*
 * Supplies the fixture for the checkpoint tests. ScopedEnv sets or removes one environment
 * variable for its own lifetime and then puts the old value back. CheckpointSandbox holds four of
 * these, so every test runs with HOME and the XDG config and data folders redirected into its
 * TempDir, and with git's system configuration skipped. A test opens the store with open(), edits
 * the project through put and get, and inspects the store with shadow, which runs git on the
 * store's git dir with the project as work tree.
 */
#pragma once
// A sandbox for checkpoint tests: a private home (so the user's git configuration never leaks in), a data folder
// and a project folder, with helpers to write files and to run plain git for inspection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "platform/process.hpp"
#include "workspace/checkpoint.hpp"

namespace pelko::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // An unset variable leaves old_ empty, which tells the destructor to unset it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  // Copying is deleted so the old value is restored only once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class CheckpointSandbox : public ::testing::Test {
 protected:
  TempDir tmp;
  std::filesystem::path home = tmp / "home";
  std::filesystem::path data = tmp / "data";
  std::filesystem::path root;
  // Members start in declaration order, so tmp exists before the paths built from it, and the
  // environment changes before the constructor body runs.
  ScopedEnv env_home{"HOME", home.string()};
  ScopedEnv env_config{"XDG_CONFIG_HOME", (home / ".config").string()};
  ScopedEnv env_data{"XDG_DATA_HOME", data.string()};
  ScopedEnv env_system{"GIT_CONFIG_NOSYSTEM", "1"};

  CheckpointSandbox() {
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(tmp / "project");
    // canonical resolves any link in the temp folder's path, and the folder has to exist first,
    // hence the line above.
    root = std::filesystem::canonical(tmp / "project");
  }

  workspace::checkpoint::CheckpointStore open() { return workspace::checkpoint::open_store_in(data, root); }

  std::filesystem::path put(const std::string& rel, const std::string& content) const {
    auto p = root / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string get(const std::string& rel) const { return read_file(root / rel); }

  // Plain git in `cwd` with the test's environment; stdout, or a failure of the test.
  static std::string git(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    // Each call gets a fresh io_context. run() returns once the coroutine is done, and get()
    // yields its result or rethrows what it threw.
    platform::Command cmd;
    cmd.program = "git";
    cmd.args = args;
    cmd.cwd = cwd;
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, platform::run_output(std::move(cmd), std::chrono::seconds(60)),
                                   boost::asio::use_future);
    io.run();
    auto out = f.get();
    // These checks are EXPECT rather than ASSERT: a failed run marks the test failed, but the
    // caller goes on with an empty string.
    EXPECT_TRUE(out.ok()) << (out ? "" : out.error().full());
    if (!out) return {};
    EXPECT_EQ(out->status.as_code(), 0) << out->err;
    return out->out;
  }
  std::string shadow(const workspace::checkpoint::CheckpointStore& s, const std::vector<std::string>& args) const {
    std::vector<std::string> full = {"--git-dir=" + s.git_dir.string(), "--work-tree=" + root.string()};
    full.insert(full.end(), args.begin(), args.end());
    return git(full, root);
  }
};

inline std::string changes_text(const std::vector<workspace::checkpoint::FileChange>& changes) {
  std::string out;
  for (const auto& c : changes) out += c.status + " " + c.path + "\n";
  return out;
}

}  // namespace pelko::testing
