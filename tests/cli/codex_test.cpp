#include "cli/codex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <set>

#include "cli/agent_fixture.hpp"
#include "helpers/async.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/temp_dir.hpp"
#include "support/encoding.hpp"

namespace pelko::cli::codex {
namespace {

using namespace testing_support;

using pelko::testing::run_on;

struct CodexRig : AgentRig {
  std::optional<CodexSession> session;
  explicit CodexRig(std::string bridge_exe = kBridgeExe) : AgentRig("CODEX_HOME") {
    session = new_session(fake_agent("codex"), work.path(), std::move(bridge_exe), server.pipe_name, server.token,
                          "SYSTEM", {"weekly cap"}, std::nullopt, events);
  }
  void turn(const std::string& id, const std::string& text, std::vector<PromptImage> images = {}) {
    auto ran = run_on(rt, run_turn(*session, id, text, std::move(images)));
    EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error().full());
  }
  std::filesystem::path run_dir(int n) const { return home / ("runs/" + std::to_string(n)); }
  Json argv(int n) const {
    EXPECT_TRUE(wait_for_file(run_dir(n) / "stdin.txt"));
    return read_json(run_dir(n) / "argv.json");
  }
};

std::vector<std::string> map(const std::string& line, bool& terminal, std::optional<std::string>& thread) {
  std::vector<std::string> out;
  for (const auto& e : map_line(json::parse(line).value_or(Json()), "t1", {}, terminal, thread))
    out.push_back(json::dump(to_json(e)));
  return out;
}

TEST(CodexAdapter, OutputMapping) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* line;
    V events;
    bool terminal;
  } cases[] = {
      {"thread started",
       R"({"type":"thread.started","thread_id":"T"})",
       {R"({"kind":"session_init","model":null,"tools":[]})"},
       false},
      {"completed",
       R"({"type":"turn.completed","usage":{"input_tokens":9,"cached_input_tokens":4,"output_tokens":2}})",
       {R"({"cached_input_tokens":4,"cost_usd":null,"input_tokens":9,"kind":"turn_completed","model":null,"output_tokens":2,"turn_id":"t1"})"},
       true},
      {"failed with error message",
       R"({"type":"turn.failed","error":{"message":"usage limit reached"}})",
       {R"({"error_kind":"quota_exhausted","kind":"turn_failed","message":"usage limit reached","turn_id":"t1"})"},
       true},
      {"error with message member",
       R"({"type":"error","message":""})",
       {R"({"error_kind":"unknown","kind":"turn_failed","message":"","turn_id":"t1"})"},
       true},
      {"error message not a text",
       R"({"type":"error","error":{"message":5},"message":"ignored"})",
       {R"({"error_kind":"unknown","kind":"turn_failed","message":"Lỗi từ Codex","turn_id":"t1"})"},
       true},
      {"failed with neither",
       R"({"type":"turn.failed"})",
       {R"({"error_kind":"unknown","kind":"turn_failed","message":"Lỗi từ Codex","turn_id":"t1"})"},
       true},
      {"reasoning", R"({"type":"item.updated","item":{"type":"reasoning"}})", {R"({"kind":"thinking"})"}, false},
      {"item_type fallback",
       R"({"type":"item.started","item":{"item_type":"reasoning"}})",
       {R"({"kind":"thinking"})"},
       false},
      {"kind not a text", R"({"type":"item.started","item":{"type":1,"item_type":"reasoning"}})", {}, false},
      {"message completed",
       R"({"type":"item.completed","item":{"type":"agent_message","text":""}})",
       {R"({"kind":"assistant_text","text":""})"},
       false},
      {"message not completed", R"({"type":"item.updated","item":{"type":"assistant_message","text":"x"}})", {}, false},
      {"tool started",
       R"({"type":"item.started","item":{"type":"mcp_tool_call","tool":"glob"}})",
       {R"({"kind":"tool_requested","name":"glob"})"},
       false},
      {"tool updated without name",
       R"({"type":"item.updated","item":{"type":"mcp_tool_call"}})",
       {R"({"kind":"tool_requested","name":"tool"})"},
       false},
      {"tool completed", R"({"type":"item.completed","item":{"type":"mcp_tool_call","tool":"glob"}})", {}, false},
      {"shell command",
       R"({"type":"item.started","item":{"type":"command_execution"}})",
       {R"({"kind":"forbidden_tool","name":"command_execution"})"},
       false},
      {"file change",
       R"({"type":"item.completed","item":{"type":"file_change"}})",
       {R"({"kind":"forbidden_tool","name":"file_change"})"},
       false},
      {"other", R"({"type":"turn.started"})", {}, false},
  };
  for (const auto& c : cases) {
    bool terminal = false;
    std::optional<std::string> thread;
    EXPECT_EQ(map(c.line, terminal, thread), c.events) << c.name;
    EXPECT_EQ(terminal, c.terminal) << c.name;
  }
  bool terminal = false;
  std::optional<std::string> thread;
  map(R"({"type":"thread.started","thread_id":"abc"})", terminal, thread);
  EXPECT_EQ(thread, "abc");
}

TEST(CodexAdapter, ImageFileNames) {
  EXPECT_EQ(image_file_name("0193a-b", 0, "image/jpeg"), "img_0193a-b_0.jpg");
  EXPECT_EQ(image_file_name("t", 2, "image/webp"), "img_t_2.webp");
  EXPECT_EQ(image_file_name("t", 1, "image/gif"), "img_t_1.png");
  for (const char* hostile : {"../../x", "a/b", "", "a b"}) {
    const auto name = image_file_name(hostile, 0, "image/png");
    EXPECT_EQ(name.find('/'), std::string::npos) << hostile;
    EXPECT_EQ(name.size(), std::string("img__0.png").size() + 36) << hostile;
  }
}

TEST(CodexAdapter, FirstTurnThenResume) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig("/opt/o'brien/pelko");
  rig.scenario({{"runs", Json::array({Json::array({{{"out", {{"type", "thread.started"}, {"thread_id", "T-1"}}}},
                                                   {{"out", {{"type", "turn.completed"}}}}}),
                                      Json::array({{{"out", {{"type", "turn.completed"}}}}})})}});
  rig.turn("t1", "first");
  EXPECT_EQ(
      rig.argv(0),
      Json({"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "-C", rig.work.path().string(), "-c",
            "mcp_servers.ws.command='/opt/obrien/pelko'", "-c",
            "mcp_servers.ws.args=['--mcp-bridge', '" + rig.server.pipe_name + "', '" + rig.server.token + "']", "-"}));
  EXPECT_EQ(testing::read_file(rig.run_dir(0) / "stdin.txt"), "SYSTEM\n\n---\n\nfirst");
  EXPECT_EQ(rig.next_json(), R"({"kind":"session_init","model":null,"tools":[]})");
  EXPECT_EQ(std::get<TurnCompleted>(rig.next()).turn_id, "t1");
  // A completed run brings no extra failure.
  EXPECT_FALSE(rig.received.recv_blocking_for(300ms).has_value());

  rig.turn("t2", "second");
  const Json second = rig.argv(1);
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(Json(std::vector<Json>(second.end() - 3, second.end())), Json({"resume", "T-1", "-"}));
  EXPECT_EQ(testing::read_file(rig.run_dir(1) / "stdin.txt"), "second");
}

TEST(CodexAdapter, ImagesBecomeFiles) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  rig.scenario({{"defaultRun", Json::array({{{"out", {{"type", "turn.completed"}}}}})}});
  const std::string jpeg = encoding::base64_encode(std::string("\xFF\xD8jpeg"));
  rig.turn("t", "  ",
           {{"image/jpeg", jpeg},
            {"image/png", "not base64!"},
            {"image/webp", encoding::base64_encode(std::string("RIFF"))}});
  const Json argv = rig.argv(0);
  const auto jpg = rig.work / "img_t_0.jpg";
  const auto webp = rig.work / "img_t_2.webp";
  EXPECT_EQ(testing::read_file(jpg), "\xFF\xD8jpeg");
  EXPECT_TRUE(std::filesystem::exists(webp));
  EXPECT_FALSE(std::filesystem::exists(rig.work / "img_t_1.png"));
  EXPECT_EQ(Json(std::vector<Json>(argv.end() - 5, argv.end())), Json({"-i", jpg.string(), "-i", webp.string(), "-"}));
  EXPECT_EQ(testing::read_file(rig.run_dir(0) / "stdin.txt"),
            "SYSTEM\n\n---\n\nHãy xem ảnh đính kèm và xử lý giúp tôi.");
}

TEST(CodexAdapter, ToolCallsReachTheBridge) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  rig.scenario(
      {{"defaultRun",
        Json::array({{{"out", {{"type", "item.started"}, {"item", {{"type", "mcp_tool_call"}, {"tool", "glob"}}}}}},
                     {{"call", {{"name", "glob"}, {"arguments", {{"pattern", "*.cpp"}}}}}},
                     {{"out", {{"type", "turn.completed"}}}}})}});
  rig.turn("t", "find");
  EXPECT_EQ(rig.next_json(), R"({"kind":"tool_requested","name":"glob"})");
  auto call = rig.answer_call(true, "main.cpp");
  EXPECT_EQ(call.args, Json({{"pattern", "*.cpp"}}));
  EXPECT_EQ(rig.next_json(), R"({"kind":"assistant_text","text":"glob:ok:main.cpp"})");
  EXPECT_TRUE(std::holds_alternative<TurnCompleted>(rig.next()));
}

TEST(CodexAdapter, InterruptAndReplacementEndTheRunWithAFailure) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  rig.scenario(
      {{"runs",
        Json::array({Json::array({{{"err", "working on it\n"}}, {{"mark", "said"}}, {{"sleep", 60000}}}),
                     Json::array({{{"sleep", 60000}}}), Json::array({{{"out", {{"type", "turn.completed"}}}}})})}});
  rig.turn("t1", "slow");
  ASSERT_TRUE(wait_for_file(rig.run_dir(0) / "said"));  // the run has written to its standard error
  run_on(rig.rt, codex::interrupt(*rig.session));
  EXPECT_EQ(rig.next_json(),
            R"({"error_kind":"unknown","kind":"turn_failed","message":"working on it\n","turn_id":"t1"})");
  EXPECT_FALSE(rig.session->child->lock_blocking()->has_value());

  rig.turn("t2", "slow again");
  ASSERT_TRUE(wait_for_file(rig.run_dir(1) / "stdin.txt"));
  rig.turn("t3", "replace it");
  // The two runs' readers are independent: their events may come in either order.
  std::set<std::string> got = {rig.next_json(), rig.next_json()};
  EXPECT_EQ(
      got,
      (std::set<std::string>{
          R"({"error_kind":"unknown","kind":"turn_failed","message":"","turn_id":"t2"})",
          R"({"cached_input_tokens":0,"cost_usd":null,"input_tokens":0,"kind":"turn_completed","model":null,"output_tokens":0,"turn_id":"t3"})"}));
}

TEST(CodexAdapter, StartFailureHasContext) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  rig.session->agent_path = (rig.work / "missing-codex").string();
  auto ran = run_on(rig.rt, run_turn(*rig.session, "t", "x", {}));
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().full(), "spawn codex: No such file or directory");
  EXPECT_TRUE(rig.session->first_turn);
}

}  // namespace
}  // namespace pelko::cli::codex
