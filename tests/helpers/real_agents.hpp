#pragma once
// The agent CLIs a seller really runs (tests/fixtures/real-agents: Claude Code and Codex from npm at pinned
// versions) against the stand-in of their model APIs (tests/fixtures/model-api), and a seller's app whose agents
// are those CLIs, each signed in the way a seller signs in, pointed at the stand-in. The bodies are in
// real_agents.cpp.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers/rented_road.hpp"
#include "support/json.hpp"

namespace pelko::testing {

// The versions the seller side is tested against; tests/fixtures/real-agents/package.json pins the same.
inline constexpr const char* kClaudeVersion = "2.1.349";
inline constexpr const char* kCodexVersion = "0.177.3";

// True when the real CLIs and the stand-in's packages are installed.
bool real_agents_installed();

#define PELKO_NEEDS_REAL_AGENTS() \
  if (!pelko::testing::real_agents_installed()) GTEST_SKIP() << "run scripts/install-fixtures.sh"

// The stand-in model API on a loopback port, for one test. Its script is a queue of replies (see the header of
// tests/fixtures/model-api/server.js); its log holds every request the CLIs sent.
class ModelApi {
 public:
  ModelApi();
  ~ModelApi();
  ModelApi(const ModelApi&) = delete;
  ModelApi& operator=(const ModelApi&) = delete;

  // The base address ("http://127.0.0.1:N").
  const std::string& url() const { return url_; }

  // Appends replies to the queue.
  void script(const Json& replies);
  // The replies not yet taken; drop_queue() forgets them.
  Json queue();
  void drop_queue();
  // Every request so far (only the agents' turn requests with main_only).
  Json log(bool main_only = true);
  // Waits until `count` turn requests have arrived and returns them all; fails the test on time-out (generous:
  // a CLI on a busy machine is slow to start).
  Json wait_main(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(240));
  // Waits until the held stream of the `n`-th request (from 0) was closed by the client.
  bool wait_closed(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(120));

 private:
  Json get(const std::string& route);
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string url_;
};

// The texts a request carried (every "text" and "input_text"/"output_text" string, tool results included), in
// order, as one string; and whether it carried an image.
std::string request_text(const Json& request);
bool request_has_image(const Json& request);
// The names of the tools a request offered the model (every tool list in it, namespaces' tools included).
std::vector<std::string> offered_tools(const Json& request);

// A seller's app whose agent is the real CLI of `provider_code` ("claude-code" or "codex-cli") on PATH, signed in
// and pointed at `api`:
// - Claude Code: an Anthropic profile (the sign-in of `~/.config/anthropic`: configs/default.json of the
//   "user_oauth" kind with the API's address as its base_url, and the token in credentials/default.json);
//   its own state in CLAUDE_CONFIG_DIR.
// - Codex: `codex login --with-api-key` run by the test into CODEX_HOME, and `openai_base_url` in its
//   config.toml.
struct RealSellerApp : HeadlessApp {
  RealSellerApp(const Marketplace& market, const ModelApi& api, const std::string& provider_code);

  std::string provider;
  std::filesystem::path claude_home() const { return home.path() / ".claude"; }
  std::filesystem::path codex_home() const { return home.path() / ".codex"; }

  // Signs in, checks that the app detects the CLI at the pinned version, probes it (the probe's model replies
  // must be scripted first) and registers the machine. Returns the probe's report. Check with
  // ASSERT_NO_FATAL_FAILURE.
  void go_online(Json& report);
};

// The path of the node executable on this process's PATH (the seller's own MCP servers are started by it).
std::string node_exe();

// The pids of running processes whose command line contains `text` and the agent's executable name.
std::vector<pid_t> agent_pids(const std::string& text, const std::string& exe);

}  // namespace pelko::testing
