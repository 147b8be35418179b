/*
 * Finds each supported agent's executable and reads its version. detect() goes through
 * supported_agents() in order, locates each one on PATH or in two per-user folders, and runs it
 * with "--version" under a time limit and a 1 MiB output cap. A version is then parsed from
 * standard output followed by standard error. A missing agent is skipped; a run that fails or
 * times out leaves "unknown".
 */
#include "cli/detection.hpp"

#include <re2/re2.h>

#include <cstdlib>

#include "cli/process.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/unicode.hpp"

namespace pelko::cli {

namespace {

std::optional<std::filesystem::path> home_dir() {
  // A set, non-empty HOME wins over the account's home folder.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (auto home = platform::account_home()) return std::filesystem::path(std::move(*home));
  return std::nullopt;
}

bool executable_file(const std::filesystem::path& p) {
  auto st = platform::stat_path(p.native());
  // A directory, or a file that is not regular, is rejected even when its execute bit is set.
  return st && S_ISREG(st->st_mode) && platform::may_access(p.native(), X_OK);
}

}  // namespace

OrderedJson to_json(const CliInstall& install) {
  OrderedJson out = OrderedJson::object();
  out["provider"] = install.provider;
  out["providerCode"] = install.provider_code;
  out["path"] = install.path;
  out["version"] = install.version;
  return out;
}

const std::vector<Agent>& supported_agents() {
  static const std::vector<Agent> agents = {{"claude-code", "claude"}, {"codex-cli", "codex"}};
  return agents;
}

std::optional<std::filesystem::path> locate(std::string_view executable) {
  const char* path = std::getenv("PATH");
  // An unset PATH is searched as an empty one.
  if (auto found = platform::find_in_path(executable, path ? path : "")) return found;
  auto home = home_dir();
  if (!home) return std::nullopt;
  for (const auto& candidate :
       {*home / ".local" / "bin" / std::string(executable), *home / ".npm-global" / "bin" / std::string(executable)})
    if (executable_file(candidate)) return candidate;
  return std::nullopt;
}

std::string parse_version(std::string_view output) {
  // Digits and word characters in their Unicode sense.
  static const RE2 version(R"((\p{Nd}+\.\p{Nd}+\.\p{Nd}+[\p{L}\p{M}\p{Nd}\p{Pc}.\-]*))");
  std::string found;
  // "x 1.2.3-beta.4 y" gives "1.2.3-beta.4" (the space ends the match); "1.2" gives "unknown".
  if (RE2::PartialMatch(re2::StringPiece(output.data(), output.size()), version, &found)) return found;
  return "unknown";
}

boost::asio::awaitable<std::vector<CliInstall>> detect(std::chrono::milliseconds version_limit) {
  std::vector<CliInstall> found;
  for (const auto& agent : supported_agents()) {
    auto path = locate(agent.executable);
    if (!path) continue;
    std::string version = "unknown";
    auto cmd = command_for(path->string());
    cmd.args.push_back("--version");
    auto run = co_await platform::run_output(std::move(cmd), version_limit, 1u << 20);
    // Standard error comes after standard output, so a version on standard output is found first;
    // invalid UTF-8 is replaced before matching.
    if (run && !run->timed_out) version = parse_version(unicode::lossy(run->out) + unicode::lossy(run->err));
    const std::string code(agent.provider_code);
    found.push_back(CliInstall{code, code, unicode::lossy(path->string()), version});
  }
  co_return found;
}

}  // namespace pelko::cli
