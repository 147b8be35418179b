// The agent probe driven through the real adapters, bridge and fake agents.
#include "probe/probe.hpp"

#include <gtest/gtest.h>

#include "cli/agent_fixture.hpp"
#include "helpers/async.hpp"
#include "helpers/identity.hpp"
#include "seller/sessions_dir.hpp"

namespace pelko::probe {
namespace {

using namespace std::chrono_literals;
using cli::testing_support::fake_agent;
using testing::run_on;
using testing::ScopedEnv;

// Wraps one line the fake agent writes to its output as an "out" entry of the scenario.
Json out(const Json& v) { return Json{{"out", v}}; }
// Asks for a call of the named tool with empty arguments; names are the short ones, while the init
// line's tool list carries the mcp__ws__ prefix.
Json call(const std::string& name) { return Json{{"call", {{"name", name}, {"arguments", Json::object()}}}}; }
// The init line announces the model and tools; "fake-1" is what ReportShapeModelsAndTools expects
// in report.models.
Json claude_init(const Json& tools) {
  return out({{"type", "system"}, {"subtype", "init"}, {"model", "fake-1"}, {"tools", tools}});
}
// The result line carries the token counts that the usage step looks at.
Json claude_result(int in, int outs) {
  return out({{"type", "result"}, {"usage", {{"input_tokens", in}, {"output_tokens", outs}}}});
}
// Only bridge tools: what a passing Claude run announces. Adding Bash, as one case does, fails the
// built-in step.
const Json kBridgeTools = {"mcp__ws__workspace_info", "mcp__ws__read_file"};

// Members are built in declaration order, so home exists before claude_home and codex_home read
// its path. Each rig brings a fresh profile and points both CLIs' config folders at its own home.
struct ProbeRig {
  ScopedEnv profile{"PELKO_PROFILE", testing::fresh_profile()};
  pelko::testing::TempDir home;
  ScopedEnv claude_home{"CLAUDE_CONFIG_DIR", home.path().string()};
  ScopedEnv codex_home{"CODEX_HOME", testing::fake_codex_home(home.path()).string()};
  ScopedEnv bridge{"PELKO_BRIDGE_EXE", cli::testing_support::kBridgeExe};
  runtime::Runtime rt{2, 2};

  // Writes the scenario into home before the agent starts. An empty path picks the fake claude or
  // codex by provider. The report goes through dump and parse so it compares as plain Json.
  Json probe(const std::string& provider, const Json& scenario, ProbeOptions options = {20s}, std::string path = "") {
    home.write("scenario.json", json::dump(scenario));
    if (path.empty()) path = fake_agent(provider == "claude-code" ? "claude" : "codex");
    cli::CliInstall install{provider, provider, path, "2.0.14"};
    auto report = run_on(rt, run(install, {}, options));
    return Json::parse(json::dump(to_json(report)));
  }
  // True if any entry in the sessions folder starts with "probe-"; rfind from position 0 is a
  // prefix test.
  bool scratch_left() {
    for (const auto& e : std::filesystem::directory_iterator(seller::sessions_dir()))
      if (e.path().filename().string().rfind("probe-", 0) == 0) return true;
    return false;
  }
};

// Keeps report order, so index 0 is the installed step.
std::vector<bool> step_oks(const Json& report) {
  std::vector<bool> oks;
  for (const auto& s : report["steps"]) oks.push_back(s["ok"]);
  return oks;
}

TEST(Probe, ClaudeCases) {
  PELKO_NEEDS_FAKE_AGENTS();
  struct Case {
    const char* name;
    Json scenario;
    bool passed;
    Json failure;
    std::vector<bool> steps;  // logged_in, headless, builtin_off, bridge, usage
  };
  // In "latest call decides", list_dir after workspace_info fails the bridge step, and
  // claude_result(0, 0) fails usage too. An empty tool list fails the built-in step even with no
  // built-in tool named. With no start line, every step after installed fails.
  const std::vector<Case> cases = {
      {"passes",
       {{"start", {claude_init(kBridgeTools)}}, {"turns", {{call("workspace_info"), claude_result(3, 4)}}}},
       true,
       nullptr,
       {true, true, true, true, true}},
      {"no tool call",
       {{"start", {claude_init(kBridgeTools)}}, {"turns", {{claude_result(3, 4)}}}},
       false,
       "CLI không gọi cầu nối workspace (MCP) khi chạy thử.",
       {true, true, true, false, true}},
      {"latest call decides",
       {{"start", {claude_init(kBridgeTools)}},
        {"turns", {{call("workspace_info"), call("list_dir"), claude_result(0, 0)}}}},
       false,
       "CLI không gọi cầu nối workspace (MCP) khi chạy thử.",
       {true, true, true, false, false}},
      {"built-in tool announced",
       {{"start", {claude_init({"mcp__ws__workspace_info", "Bash"})}},
        {"turns", {{call("workspace_info"), claude_result(1, 1)}}}},
       false,
       "CLI vẫn có công cụ tích hợp: Bash",
       {true, true, false, true, true}},
      {"empty tool list",
       {{"start", {claude_init(Json::array())}}, {"turns", {{call("workspace_info"), claude_result(1, 1)}}}},
       false,
       "CLI không báo danh sách công cụ chỉ gồm cầu nối workspace.",
       {true, true, false, true, true}},
      {"signed out",
       {{"turns", {{out({{"type", "result"}, {"is_error", true}, {"result", "Not logged in · Please run /login"}})}}}},
       false,
       "Claude Code chưa đăng nhập. Hãy chạy lệnh `claude auth login` (tài khoản Claude hoặc Anthropic Console), "
       "hoặc đặt ANTHROPIC_API_KEY trong môi trường khi mở Pelko, rồi kiểm tra lại. (CLI báo: Not logged in · Please "
       "run /login)",
       {false, false, false, false, false}},
      {"exits without answering",
       {{"turns", {{Json{{"exit", 1}}}}}},
       false,
       "Tiến trình CLI đã dừng.",
       {false, false, false, false, false}},
  };
  // A new rig per case, so no profile, home or scratch folder carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRig rig;
    Json r = rig.probe("claude-code", c.scenario);
    EXPECT_EQ(r["probePassed"], c.passed);
    EXPECT_EQ(r["failureReason"], c.failure);
    // The flag says what the sign-in step shows.
    EXPECT_EQ(r["loggedIn"], c.steps[0]);
    // Six steps: installed, then the five in Case::steps.
    ASSERT_EQ(r["steps"].size(), 6u);
    EXPECT_EQ(r["steps"][0], (Json{{"key", "installed"},
                                   {"label", "CLI đã cài đặt"},
                                   {"ok", true},
                                   {"detail", "v2.0.14 · " + fake_agent("claude")}}));
    std::vector<bool> oks = step_oks(r);
    // Compares every step but the installed one, which was checked above.
    EXPECT_EQ(std::vector<bool>(oks.begin() + 1, oks.end()), c.steps);
    EXPECT_FALSE(rig.scratch_left());
  }
}

TEST(Probe, ReportShapeModelsAndTools) {
  PELKO_NEEDS_FAKE_AGENTS();
  ProbeRig rig;
  rig.home.write("scenario.json", json::dump(Json{{"start", {claude_init(kBridgeTools)}},
                                                  {"turns", {{call("workspace_info"), claude_result(3, 4)}}}}));
  // Calls run directly with default options to reach the report's models and capabilities fields
  // rather than its Json.
  auto report = run_on(rig.rt, run({"claude-code", "claude-code", fake_agent("claude"), "2.0.14"}, {}, ProbeOptions{}));
  // The first 120 characters pin the key order of the report's Json.
  EXPECT_EQ(
      json::dump(to_json(report)).substr(0, 120),
      R"({"providerCode":"claude-code","version":"2.0.14","loggedIn":true,"probePassed":true,"failureReason":null,"capabilities":)");
  EXPECT_EQ(report.models, std::vector<std::string>{"fake-1"});
  EXPECT_EQ(report.capabilities, (Json{{"headless", true},
                                       {"mcpBridge", true},
                                       {"builtinToolsDisabled", true},
                                       {"usageTokens", true},
                                       {"tools", kBridgeTools}}));
  // The prompt is read from argv.json in the rig's home.
  const auto prompt = pelko::testing::read_file(rig.home.path() / "argv.json");
  EXPECT_NE(prompt.find("Linux"), std::string::npos) << "the agent is told about a Linux machine";
}

// A seller whose Claude Code is not signed in is told, in Vietnamese, which of the CLI's ways of signing in the
// rental cannot use and what to do instead.
TEST(Probe, ClaudeSignInAdvice) {
  PELKO_NEEDS_FAKE_AGENTS();
  const Json signed_out = {
      {"turns", {{out({{"type", "result"}, {"is_error", true}, {"result", "Not logged in · Please run /login"}})}}}};
  struct Case {
    const char* name;
    // When present, settings is written as settings.json, and env names a variable set to "1" for
    // the run.
    std::optional<std::string> settings;
    const char* env;
    const char* starts;
  } cases[] = {
      {"nothing set", std::nullopt, nullptr, "Claude Code chưa đăng nhập."},
      {"a key helper in settings.json", R"({"apiKeyHelper":"~/bin/key.sh"})", nullptr,
       "Pelko chạy Claude Code ở chế độ hạn chế, không đọc settings.json"},
      {"a key in the settings' env", R"({"env":{"ANTHROPIC_API_KEY":"sk"}})", nullptr,
       "Pelko chạy Claude Code ở chế độ hạn chế, không đọc settings.json"},
      {"Bedrock in the environment", std::nullopt, "CLAUDE_CODE_USE_BEDROCK",
       "Pelko chưa hỗ trợ Claude Code qua Amazon Bedrock"},
      {"Vertex in the settings", R"({"env":{"CLAUDE_CODE_USE_VERTEX":"1"}})", nullptr,
       "Pelko chưa hỗ trợ Claude Code qua Amazon Bedrock"},
      {"settings that do not parse", "{not json", nullptr, "Claude Code chưa đăng nhập."},
  };
  // Settings that do not parse get the same opening as nothing set; every case shares the ending
  // that quotes the CLI's own words.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRig rig;
    // Lands in the folder CLAUDE_CONFIG_DIR points at, since that is the rig's home.
    if (c.settings) rig.home.write("settings.json", *c.settings);
    std::optional<ScopedEnv> cloud;
    // The optional lives only for this loop pass, so the variable is set for one case alone.
    if (c.env) cloud.emplace(c.env, "1");
    Json r = rig.probe("claude-code", signed_out);
    EXPECT_EQ(r["loggedIn"], false);
    const std::string reason = r["failureReason"];
    EXPECT_TRUE(reason.starts_with(c.starts)) << reason;
    EXPECT_TRUE(reason.ends_with("rồi kiểm tra lại. (CLI báo: Not logged in · Please run /login)")) << reason;
  }
}

TEST(Probe, TimeOutKeepsAnEarlierFailure) {
  PELKO_NEEDS_FAKE_AGENTS();
  ProbeRig rig;
  // The agent calls the tool, then sleeps 30 s, far past the 500 ms limit; the bridge result
  // gathered before the time-out must still show in the capabilities.
  Json r = rig.probe("claude-code", {{"turns", {{call("workspace_info"), Json{{"sleep", 30000}}}}}},
                     ProbeOptions{500ms, true});
  EXPECT_EQ(r["failureReason"], "Hết thời gian chờ CLI phản hồi (120s).");
  EXPECT_EQ(r["capabilities"]["mcpBridge"], true);
  EXPECT_FALSE(rig.scratch_left());
}

// An agent that exits while a process it started holds its output open: its exit, not the time limit, ends the probe,
// and the report gives the agent's own words.
TEST(Probe, AnAgentThatDiesLeavingAChildIsReportedByItsFailure) {
  PELKO_NEEDS_FAKE_AGENTS();
  ProbeRig rig;
  // The agent writes to its error output, starts a child that is not detached and so keeps the
  // output open, then exits with 1. The 60 s limit means a quick report can only come from the
  // exit.
  const Json dies = {Json{{"err", "Not logged in\n"}}, Json{{"orphan", {{"detached", false}}}}, Json{{"exit", 1}}};
  Json r = rig.probe("claude-code", {{"turns", {dies}}}, ProbeOptions{60s});
  EXPECT_TRUE(r["failureReason"].get<std::string>().ends_with("(CLI báo: Not logged in)")) << r["failureReason"];
  EXPECT_EQ(r["loggedIn"], false);
  EXPECT_FALSE(rig.scratch_left());
}

// Codex scenarios use defaultRun. A command_execution item counts as a built-in tool and fails
// step index 3, while usage with only input_tokens still passes.
TEST(Probe, CodexForbiddenToolAndPass) {
  PELKO_NEEDS_FAKE_AGENTS();
  {
    ProbeRig rig;
    Json r =
        rig.probe("codex-cli",
                  {{"defaultRun",
                    {call("workspace_info"), out({{"type", "item.started"}, {"item", {{"type", "command_execution"}}}}),
                     out({{"type", "turn.completed"}, {"usage", {{"input_tokens", 2}}}})}}});
    EXPECT_EQ(r["probePassed"], false);
    EXPECT_EQ(r["failureReason"], "CLI vẫn có công cụ tích hợp: command_execution");
    EXPECT_EQ(r["steps"][3]["detail"], "Codex: bảo vệ bằng cơ chế chặn khi chạy (thử nghiệm)");
    EXPECT_EQ(step_oks(r), (std::vector<bool>{true, true, true, false, true, true}));
  }
  {
    ProbeRig rig;
    // A turn.completed without usage still passes the probe, with usageTokens false.
    Json r = rig.probe("codex-cli", {{"defaultRun", {call("workspace_info"), out({{"type", "turn.completed"}})}}});
    EXPECT_EQ(r["probePassed"], true);
    EXPECT_EQ(r["capabilities"]["usageTokens"], false) << "usage is reported, not required";
    EXPECT_FALSE(rig.scratch_left());
  }
}

// Needs no fake agents: the path does not exist, so the report stops after the installed and start
// steps.
TEST(Probe, StartFailureIsAnEarlyReport) {
  ProbeRig rig;
  Json r = rig.probe("claude-code", Json::object(), {5s}, "/nonexistent/claude");
  EXPECT_EQ(r["loggedIn"], false);
  EXPECT_EQ(r["capabilities"], Json::object());
  ASSERT_EQ(r["steps"].size(), 2u);
  EXPECT_EQ(r["steps"][1]["key"], "start");
  EXPECT_EQ(r["steps"][1]["ok"], false);
  EXPECT_EQ(r["steps"][1]["detail"], r["failureReason"]);
  // rfind from position 0 returning 0 means the reason begins with this prefix.
  EXPECT_EQ(r["failureReason"].get<std::string>().rfind("Không khởi chạy được CLI: ", 0), 0u);
  EXPECT_FALSE(rig.scratch_left()) << "the scratch folder goes on every path out";
}

}  // namespace
}  // namespace pelko::probe
