#pragma once
// Node.js test fixtures (fake agents, MCP client) live in tests/fixtures/<name> with their own packages, installed
// by scripts/install-fixtures.sh.
#include <filesystem>
#include <fstream>
#include <string>

namespace pelko::testing {

inline std::filesystem::path fixture_dir(const std::string& name) {
  return std::filesystem::path(PELKO_FIXTURES_DIR) / name;
}

// True when the fixture's npm packages are installed.
inline bool fixture_installed(const std::string& name) {
  return std::filesystem::exists(fixture_dir(name) / "node_modules" / ".package-lock.json");
}

// Skips the test when the fake agents' packages are not installed (a GoogleTest test's body).
#define PELKO_NEEDS_FAKE_AGENTS() \
  if (!pelko::testing::fixture_installed("agents")) GTEST_SKIP() << "run scripts/install-fixtures.sh"

// Makes `dir` a seller's Codex home for the fake Codex (tests/fixtures/agents): the app runs Codex in a home of its
// own that keeps only some settings of the seller's config.toml, so the folder the fake reads its scenario from and
// records its runs in is named there (as `openai_base_url`, which the fake has no other use for). Returns `dir`.
inline std::filesystem::path fake_codex_home(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.toml") << "openai_base_url = \"file://" << dir.string() << "\"\n";
  return dir;
}

// The executable that serves "--mcp-bridge": the app when it is built, else the headless driver (same entry).
inline const char* app_exe() {
#ifdef PELKO_APP_EXE
  return PELKO_APP_EXE;
#else
  return PELKO_HEADLESS_EXE;
#endif
}

}  // namespace pelko::testing
