#pragma once
// Real git in throw-away repositories: a private HOME without system config, fixed identities, and a shell for
// setting up repository states.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "helpers/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "support/json.hpp"

namespace pelko::testing {

class GitEnv {
 public:
  GitEnv() : rt_(2, 2) {
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "repo");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "home/.config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CEILING_DIRECTORIES", dir_.path().c_str(), 1);
    ::setenv("GIT_AUTHOR_NAME", "Tester", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "t@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Tester", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "t@example.invalid", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
  }

  // The project folder.
  std::filesystem::path repo() const { return dir_ / "repo"; }
  std::string root() const { return repo().string(); }
  const TempDir& dir() const { return dir_; }

  // Runs a shell line in the project folder; throws when it fails.
  void sh(const std::string& line) const {
    const std::string full = "cd '" + root() + "' && (" + line + ") >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("setup failed: " + line);
  }
  // A repository with one commit of a.txt on branch main.
  void init_with_commit() const {
    sh("git init -q -b main && echo one > a.txt && git add a.txt && git commit -q -m first");
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(rt_.executor(), std::move(task), boost::asio::use_future).get();
  }

 private:
  TempDir dir_;
  runtime::Runtime rt_;
};

}  // namespace pelko::testing
