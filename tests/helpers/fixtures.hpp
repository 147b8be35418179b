#pragma once
// Node.js test fixtures (fake agents, MCP client) live in tests/fixtures/<name> with their own packages, installed
// by scripts/install-fixtures.sh.
#include <filesystem>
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

// The executable that serves "--mcp-bridge": the app when it is built, else the headless driver (same entry).
inline const char* app_exe() {
#ifdef PELKO_APP_EXE
  return PELKO_APP_EXE;
#else
  return PELKO_HEADLESS_EXE;
#endif
}

}  // namespace pelko::testing
