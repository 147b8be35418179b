/*
 * Tests detection of installed agent CLIs. detect looks in PATH and in fixed places under HOME,
 * runs each program it finds to read a version within a time limit, and reports provider, path and
 * version. EnvSwap points PATH and HOME at temporary directories for one test. detect_now runs
 * detect on its own runtime and blocks until the result is ready.
 */
#include "cli/detection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "helpers/headless.hpp"
#include "helpers/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace pelko::cli {
namespace {

using namespace std::chrono_literals;

std::filesystem::path script(const testing::TempDir& dir, const std::string& rel, const std::string& body) {
  // Writes a /bin/sh script and makes it executable, because detection skips a file that is not
  // executable.
  auto p = dir.write(rel, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

class EnvSwap {
 public:
  EnvSwap(const std::string& path, const std::string& home) {
    save("PATH");
    save("HOME");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
  }
  ~EnvSwap() {
    // Puts back each saved value, and unsets any variable that was absent before, so tests do not
    // change the environment for later ones.
    for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<CliInstall> detect_now(std::chrono::milliseconds limit = 20s) {
  runtime::Runtime rt(2, 1);
  return boost::asio::co_spawn(rt.executor(), detect(limit), boost::asio::use_future).get();
}

// A version needs at least three dotted numbers: "v1.2" and empty output give "unknown". A "-" or
// "_" suffix is kept, and "+x" is cut off.
TEST(Detection, VersionParsing) {
  struct Case {
    const char* output;
    const char* version;
  } cases[] = {
      {"claude 2.0.14 (Claude Code)\n", "2.0.14"},
      {"codex-cli 0.46.0-alpha.3\n", "0.46.0-alpha.3"},
      {"v1.2\n", "unknown"},
      {"", "unknown"},
      {"build 10.20.30_rc.1+x", "10.20.30_rc.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.output), c.version) << c.output;
}

TEST(Detection, FindsAgentsAndReadsVersions) {
  testing::TempDir bin, home;
  script(bin, "a/claude", "echo 'claude 2.0.14 (Claude Code)'");
  bin.write("b/codex", "not executable");
  script(bin, "c/codex", "echo 'codex-cli 0.46.0-alpha.3' >&2; exit 3");
  // The PATH has empty entries, which must be skipped. The non-executable b/codex is passed over
  // for c/codex.
  EnvSwap env(":" + (bin / "a").string() + "::" + (bin / "b").string() + ":" + (bin / "c").string(), home.path());
  auto found = detect_now();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(json::dump(to_json(found[0])), R"({"provider":"claude-code","providerCode":"claude-code","path":")" +
                                               (bin / "a/claude").string() + R"(","version":"2.0.14"})");
  // c/codex prints its version on stderr and exits 3, and the version is still read.
  EXPECT_EQ(json::dump(to_json(found[1])), R"({"provider":"codex-cli","providerCode":"codex-cli","path":")" +
                                               (bin / "c/codex").string() + R"(","version":"0.46.0-alpha.3"})");
}

TEST(Detection, FixedPlacesAndUnreadableVersions) {
  testing::TempDir bin, home;
  script(home, ".local/bin/claude", "echo 1.2");
  // This codex never answers, so the 300 ms limit must end its version run and yield "unknown".
  script(home, ".npm-global/bin/codex", "exec /bin/sleep 600");
  // With an empty PATH directory, both programs can only be found in the fixed places under HOME.
  EnvSwap env((bin / "empty").string(), home.path());
  const auto start = std::chrono::steady_clock::now();
  auto found = detect_now(300ms);
  // The 10 s bound checks that the sleeping script is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, (home / ".local/bin/claude").string());
  EXPECT_EQ(found[0].version, "unknown");
  EXPECT_EQ(found[1].path, (home / ".npm-global/bin/codex").string());
  EXPECT_EQ(found[1].version, "unknown");
}

// Runs the same detection through the app's cli_detect command. A PATH with no agents gives an
// empty array, not an error.
TEST(Detection, CliDetectCommand) {
  testing::TempDir bin, home, data;
  script(bin, "codex", "echo 'codex-cli 0.50.1'");
  testing::Headless app(
      {{"PATH", bin.path().string()}, {"HOME", home.path().string()}, {"XDG_DATA_HOME", data.path().string()}});
  auto reply = app.call("cli_detect");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(json::dump(reply.result),
            R"([{"path":")" + (bin / "codex").string() +
                R"(","provider":"codex-cli","providerCode":"codex-cli","version":"0.50.1"}])");
  testing::Headless none(
      {{"PATH", (bin / "none").string()}, {"HOME", home.path().string()}, {"XDG_DATA_HOME", data.path().string()}});
  auto empty = none.call("cli_detect");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.result, Json::array());
}

}  // namespace
}  // namespace pelko::cli
