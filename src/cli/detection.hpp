#pragma once
// Finding the installed agents and reading their versions. Nothing is cached: every call looks again.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace pelko::cli {

struct CliInstall {
  std::string provider;       // the provider code
  std::string provider_code;  // the same text
  std::string path;
  std::string version;  // "unknown" when it could not be read
};

OrderedJson to_json(const CliInstall& install);

struct Agent {
  std::string_view provider_code;
  std::string_view executable;
};
// "claude-code"/"claude", then "codex-cli"/"codex".
const std::vector<Agent>& supported_agents();

// The agent's executable: first on PATH (empty entries skipped, never the current folder), then
// ~/.local/bin/<name>, then ~/.npm-global/bin/<name>.
std::optional<std::filesystem::path> locate(std::string_view executable);

// The first "1.2.3..." version in an agent's output, or "unknown".
std::string parse_version(std::string_view output);

// Looks for both agents, one after the other, and runs each found one with "--version" (killed when it overstays
// the limit). Never fails.
boost::asio::awaitable<std::vector<CliInstall>> detect(
    std::chrono::milliseconds version_limit = std::chrono::seconds(20));

}  // namespace pelko::cli
