#include "helpers/real_agents.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "api/http.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/process.hpp"

extern char** environ;

namespace pelko::testing {
namespace fs = std::filesystem;

namespace {

fs::path real_agent_bin(const std::string& exe) { return fixture_dir("real-agents") / "node_modules" / ".bin" / exe; }

// The stand-in's control routes answer within a minute.
Json exchange(const std::string& method, const std::string& url, const std::optional<Json>& body) {
  return control_exchange("model API control", method, url, body, std::chrono::seconds(60));
}

void collect_text(const Json& v, std::string& out) {
  if (v.is_array()) {
    for (const auto& e : v) collect_text(e, out);
  } else if (v.is_object()) {
    for (const auto& [k, e] : v.items()) {
      if ((k == "text" || k == "content" || k == "output" || k == "arguments" || k == "instructions") &&
          e.is_string()) {
        out += e.get<std::string>();
        out += '\n';
      } else {
        collect_text(e, out);
      }
    }
  }
}

bool has_image(const Json& v) {
  if (v.is_array()) {
    for (const auto& e : v)
      if (has_image(e)) return true;
  } else if (v.is_object()) {
    const std::string type = v.contains("type") && v["type"].is_string() ? v["type"].get<std::string>() : "";
    if (type == "image" || type == "input_image") return true;
    for (const auto& [k, e] : v.items())
      if (has_image(e)) return true;
  }
  return false;
}

// Runs argv with the environment overrides and standard input `input`; returns the exit status.
int run_with_input(const std::vector<std::string>& argv, const EnvOverrides& env, const std::string& input) {
  int in_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  std::vector<std::string> envs = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    return -1;
  }
  (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool real_agents_installed() {
  return fixture_installed("real-agents") && fixture_installed("model-api") && fs::exists(real_agent_bin("claude")) &&
         fs::exists(real_agent_bin("codex"));
}

ModelApi::ModelApi() {
  const Json hello = start_node_fixture({(fixture_dir("model-api") / "server.js").string()}, pid_, stdin_fd_,
                                        std::chrono::seconds(60), "the model API stand-in");
  url_ = json::str(hello, "url");
}

ModelApi::~ModelApi() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

Json ModelApi::get(const std::string& route) { return exchange("GET", url_ + "/__control/" + route, std::nullopt); }

void ModelApi::script(const Json& replies) { exchange("POST", url_ + "/__control/script", Json{{"replies", replies}}); }

Json ModelApi::queue() { return get("queue"); }

void ModelApi::drop_queue() { exchange("POST", url_ + "/__control/drop", Json::object()); }

Json ModelApi::log(bool main_only) { return get(main_only ? "log?main=1" : "log"); }

Json ModelApi::wait_main(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Json seen = get("log?main=1&count=" + std::to_string(count) + "&wait=20000");
    if (seen.size() >= count) return seen;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the model API got " << seen.size() << " turn requests, not " << count << ", within "
                    << limit.count() << " ms";
      return seen;
    }
  }
}

bool ModelApi::wait_closed(std::size_t n, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        Json all = log(true);
        return all.size() > n && json::boolean(all[n], "closedByClient");
      },
      limit);
}

std::string request_text(const Json& request) {
  std::string out;
  collect_text(request["body"], out);
  return out;
}

bool request_has_image(const Json& request) { return has_image(request["body"]); }

namespace {
void collect_tools(const Json& v, bool in_list, std::vector<std::string>& out) {
  if (v.is_array()) {
    for (const auto& e : v) collect_tools(e, in_list, out);
  } else if (v.is_object()) {
    if (in_list && v.contains("name") && v["name"].is_string() && !(v.contains("type") && v["type"] == "namespace"))
      out.push_back(v["name"].get<std::string>());
    for (const auto& [k, e] : v.items()) collect_tools(e, k == "tools" || (in_list && k != "input_schema"), out);
  }
}
}  // namespace

std::vector<std::string> offered_tools(const Json& request) {
  std::vector<std::string> out;
  collect_tools(request["body"], false, out);
  return out;
}

RealSellerApp::RealSellerApp(const Marketplace& market, const ModelApi& api, const std::string& provider_code)
    : HeadlessApp(market,
                  [](const fs::path& home) {
                    // The CLIs on PATH as npm puts them there; node for Codex's launcher.
                    fs::create_directories(home / "bin");
                    for (const char* exe : {"claude", "codex"})
                      fs::create_symlink(fs::canonical(real_agent_bin(exe)), home / "bin" / exe);
                    return Env{{"PATH", (home / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
                               {"XDG_CONFIG_HOME", (home / ".config").string()},
                               // The seller's cache in his home, where a CLI keeps its per-session files by default.
                               {"XDG_CACHE_HOME", (home / ".cache").string()},
                               {"CLAUDE_CONFIG_DIR", (home / ".claude").string()},
                               {"CODEX_HOME", (home / ".codex").string()},
                               {"PELKO_BRIDGE_EXE", app_exe()}};
                  }),
      provider(provider_code) {
  if (provider == "claude-code") {
    // An Anthropic profile: the account's sign-in, read by the CLI from the user's configuration folder.
    home.write(".config/anthropic/configs/default.json",
               json::dump(Json{{"authentication", {{"type", "user_oauth"}}}, {"base_url", api.url()}}));
    const fs::path creds = home.write(".config/anthropic/credentials/default.json",
                                      json::dump(Json{{"access_token", "sk-ant-oat01-stand-in-token"}}));
    fs::permissions(creds, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(claude_home());
  } else {
    // Codex's own sign-in with an API key, and the API's address in its configuration.
    fs::create_directories(codex_home());
    home.write(".codex/config.toml", "openai_base_url = \"" + api.url() + "/v1\"\n");
    const int rc = run_with_input({real_agent_bin("codex").string(), "login", "--with-api-key"},
                                  {{"HOME", home.path().string()},
                                   {"CODEX_HOME", codex_home().string()},
                                   {"PATH", "/usr/local/bin:/usr/bin:/bin"}},
                                  "sk-stand-in-key\n");
    EXPECT_EQ(rc, 0) << "codex login --with-api-key";
    EXPECT_TRUE(fs::exists(codex_home() / "auth.json"));
  }
}

void RealSellerApp::go_online(Json& report) {
  SellerAccount account;
  auto login = app->call("login", {{"email", account.email}, {"password", account.password}, {"totp", account.totp}});
  ASSERT_TRUE(login.ok) << login.error;
  // Detection finds the CLI on PATH and reads its version.
  auto found = app->call("cli_detect", Json::object(), std::chrono::seconds(120));
  ASSERT_TRUE(found.ok) << found.error;
  Json install;
  for (const auto& i : found.result)
    if (i["providerCode"] == provider) install = i;
  ASSERT_FALSE(install.is_null()) << found.result;
  EXPECT_EQ(install["version"], provider == "claude-code" ? kClaudeVersion : kCodexVersion)
      << "the installed CLI is not the version the tests are written against";
  auto probed = app->call("cli_probe", {{"providerCode", provider}}, std::chrono::seconds(300));
  ASSERT_TRUE(probed.ok) << probed.error;
  report = probed.result;
  ASSERT_EQ(report["probePassed"], true) << report.dump(1) << "\nthe app's log:\n" << app->stderr_text();
  auto registered = app->call("seller_register", {{"displayName", "Máy B"}, {"reports", {report}}});
  ASSERT_TRUE(registered.ok) << registered.error;
  ASSERT_EQ(app->call("seller_state").result["sources"][0]["status"], "Available");
}

std::string node_exe() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "node";
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "node";
}

std::vector<pid_t> agent_pids(const std::string& text, const std::string& exe) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    for (auto& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(text) != std::string::npos && cmd.find(exe) != std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return pids;
}

}  // namespace pelko::testing
