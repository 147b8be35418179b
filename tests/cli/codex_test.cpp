/*
 * Tests the adapter that drives the agent CLI in exec mode, at two levels. Pure functions
 * (map_line, turn_usage, failure_text, image_file_name) are checked against tables of inputs and
 * expected outputs. Whole turns run through CodexRig against a fake agent. Each fake run records
 * its argv, stdin and parsed settings in a numbered run directory, which the tests read back, and
 * its events reach the test through the rig, compared as dumped JSON. Session state kept between
 * turns (first_turn, the thread id, the thread's usage totals) decides whether a run resumes a
 * thread and how much usage each turn reports.
 */
#include "cli/codex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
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

// The rig's home serves as the seller's home, and a rental home is made under it at home/rental
// before the session is created, so every run in these tests uses a rental home.
struct CodexRig : AgentRig {
  std::optional<CodexSession> session;
  // bridge_exe defaults to kBridgeExe; FirstTurnThenResume passes a path containing an apostrophe
  // to see how it is quoted in the -c arguments.
  explicit CodexRig(std::string bridge_exe = kBridgeExe) : AgentRig("CODEX_HOME") {
    auto rental = RentalHome::make(home / "rental", home.path());
    // A failed rental home records a test failure, but the rig still builds a session, with a null
    // rental, instead of aborting the constructor.
    EXPECT_TRUE(rental.ok()) << (rental.ok() ? "" : rental.error().full());
    session = new_session(fake_agent("codex"), work.path(), std::move(bridge_exe), server.pipe_name, server.token,
                          "SYSTEM", {"weekly cap"}, std::nullopt, events, rental.ok() ? *rental : nullptr);
  }
  // run_turn returns once the run is started, not when it ends: ok() only says the start
  // succeeded, and the turn's events arrive later through next() or until_turn_end().
  void turn(const std::string& id, const std::string& text, std::vector<PromptImage> images = {}) {
    auto ran = run_on(rt, run_turn(*session, id, text, std::move(images)));
    EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error().full());
  }
  // Runs are numbered from 0 in the order the fake agent is started, so run_dir(1) belongs to the
  // second turn that actually spawned a process.
  std::filesystem::path run_dir(int n) const { return home / ("runs/" + std::to_string(n)); }
  Json argv(int n) const {
    // stdin.txt serves as the sign that the run has started and written its records, so argv.json
    // is read only after it appears.
    EXPECT_TRUE(wait_for_file(run_dir(n) / "stdin.txt"));
    return read_json(run_dir(n) / "argv.json");
  }
};

// An unparsable line becomes an empty Json rather than an error. The turn id is fixed to "t1", and
// each event is dumped to text so tables compare plain strings. state is the caller's, so several
// calls can share it, as OneFailureIsOneFailedTurn needs.
std::vector<std::string> map(const std::string& line, RunState& state) {
  std::vector<std::string> out;
  for (const auto& e : map_line(json::parse(line).value_or(Json()), "t1", {}, state))
    out.push_back(json::dump(to_json(e)));
  return out;
}

// The arguments every run starts with, before the model, the images, "resume" and "-".
Json fixed_arguments(const CodexRig& rig, const std::string& bridge) {
  // The order is exact: 7 entries for exec mode, the read-only sandbox and the work dir, then 5
  // "-c" pairs (10 entries). These pairs put the bridge path in single quotes, pass the pipe name
  // and token as bridge arguments, approve and require the "ws" server, and turn off the
  // user-input tool. That makes 17 entries before the disabled features.
  Json args = {"exec",
               "--json",
               "--skip-git-repo-check",
               "--sandbox",
               "read-only",
               "-C",
               rig.work.path().string(),
               "-c",
               "mcp_servers.ws.command='" + bridge + "'",
               "-c",
               "mcp_servers.ws.args=['--mcp-bridge', '" + rig.server.pipe_name + "', '" + rig.server.token + "']",
               "-c",
               R"(mcp_servers.ws.default_tools_approval_mode="approve")",
               "-c",
               "mcp_servers.ws.required=true",
               "-c",
               "tools.experimental_request_user_input.enabled=false"};
  // Each of the 17 features adds a "--disable" and its name, so 34 more entries and 51 in all,
  // before any model, image, "resume" or "-" arguments.
  for (const char* feature :
       {"shell_tool", "unified_exec", "multi_agent", "multi_agent_v2", "goals", "view_image", "code_mode", "memories",
        "apps", "plugins", "browser_use", "browser_use_external", "computer_use", "in_app_browser", "image_generation",
        "request_permissions_tool", "sleep_tool"}) {
    args.push_back("--disable");
    args.push_back(feature);
  }
  return args;
}

// Each case maps one output line with a fresh RunState and checks both the events and whether the
// line ends the turn. Item kinds come from "type", falling back to "item_type" only when "type" is
// absent: a non-text "type" yields nothing. A tool call on the "ws" server, or one naming no
// server, is a tool request. A call on another server is forbidden as "mcp:server/tool".
TEST(CodexAdapter, OutputMapping) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* line;
    V events;
    // terminal is the expected RunState::terminal after this one line.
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
      // An "error" line waits for the "turn.failed" that Codex writes after it.
      {"error alone", R"({"type":"error","message":"stream disconnected"})", {}, false},
      {"failed with an empty message",
       R"({"type":"turn.failed","error":{"message":""}})",
       {R"({"error_kind":"unknown","kind":"turn_failed","message":"","turn_id":"t1"})"},
       true},
      {"failed message not a text",
       R"({"type":"turn.failed","error":{"message":5},"message":"ignored"})",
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
      {"sub-agent",
       R"({"type":"item.started","item":{"type":"collab_tool_call"}})",
       {R"({"kind":"forbidden_tool","name":"collab_tool_call"})"},
       false},
      {"workspace server's tool",
       R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"ws","tool":"glob"}})",
       {R"({"kind":"tool_requested","name":"glob"})"},
       false},
      {"another server's tool, even completed",
       R"({"type":"item.completed","item":{"type":"mcp_tool_call","server":"files","tool":"read"}})",
       {R"({"kind":"forbidden_tool","name":"mcp:files/read"})"},
       false},
      // Codex's own resource tools act on the servers it runs, which in a rental's home is the workspace's alone: a
      // call that names no other server stays inside the rental; one that names another is the seller's server.
      {"resources listed, no server named",
       R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"codex","tool":"list_mcp_resources","arguments":{}}})",
       {},
       false},
      {"resource templates of the workspace listed",
       R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"codex","tool":"list_mcp_resource_templates","arguments":{"server":"ws"}}})",
       {},
       false},
      {"resources of another server listed",
       R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"codex","tool":"list_mcp_resources","arguments":{"server":"notes"}}})",
       {R"({"kind":"forbidden_tool","name":"mcp:codex/list_mcp_resources"})"},
       false},
      {"resource of the workspace read without a server",
       R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"codex","tool":"read_mcp_resource","arguments":{"uri":"x"}}})",
       {R"({"kind":"forbidden_tool","name":"mcp:codex/read_mcp_resource"})"},
       false},
      {"resource of another server read",
       R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"notes","tool":"read_mcp_resource","arguments":{"server":"notes","uri":"notes://secret"}}})",
       {R"({"kind":"forbidden_tool","name":"mcp:notes/read_mcp_resource"})"},
       false},
      {"another of Codex's own tools",
       R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"codex","tool":"run","arguments":{"server":"ws"}}})",
       {R"({"kind":"forbidden_tool","name":"mcp:codex/run"})"},
       false},
      {"waiting on no agent",
       R"({"type":"item.completed","item":{"type":"collab_tool_call","tool":"wait","receiver_thread_ids":[]}})",
       {},
       false},
      {"waiting on an agent",
       R"({"type":"item.started","item":{"type":"collab_tool_call","tool":"wait","receiver_thread_ids":["T-2"]}})",
       {R"({"kind":"forbidden_tool","name":"collab_tool_call"})"},
       false},
      {"starting an agent",
       R"({"type":"item.started","item":{"type":"collab_tool_call","tool":"spawn_agent","receiver_thread_ids":[]}})",
       {R"({"kind":"forbidden_tool","name":"collab_tool_call"})"},
       false},
      {"other", R"({"type":"turn.started"})", {}, false},
  };
  // A fresh RunState per case keeps one case's remembered error or thread id from leaking into the
  // next.
  for (const auto& c : cases) {
    RunState state;
    EXPECT_EQ(map(c.line, state), c.events) << c.name;
    EXPECT_EQ(state.terminal, c.terminal) << c.name;
  }
  // thread.started stores its id in the state; later turns resume that id.
  RunState state;
  map(R"({"type":"thread.started","thread_id":"abc"})", state);
  EXPECT_EQ(state.thread_id, "abc");
}

// Codex writes an "error" line and then a "turn.failed" line for one failure: the buyer gets one failed turn.
TEST(CodexAdapter, OneFailureIsOneFailedTurn) {
  using V = std::vector<std::string>;
  // Every case below must yield exactly this one event, even when its lines differ.
  const std::string quota =
      R"({"error_kind":"quota_exhausted","kind":"turn_failed","message":"usage limit reached","turn_id":"t1"})";
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    V events;
  } cases[] = {
      {"error then failed",
       {R"({"type":"error","message":"usage limit reached"})",
        R"({"type":"turn.failed","error":{"message":"usage limit reached"}})"},
       {quota}},
      {"failed without a message takes the error's",
       {R"({"type":"error","message":"usage limit reached"})", R"({"type":"turn.failed"})"},
       {quota}},
      {"a second failed line adds nothing",
       {R"({"type":"turn.failed","error":{"message":"usage limit reached"}})", R"({"type":"turn.failed"})"},
       {quota}},
      {"an error that passed, then the turn completes",
       {R"({"type":"error","message":"Reconnecting... 1/5"})", R"({"type":"turn.completed"})"},
       {R"({"cached_input_tokens":0,"cost_usd":null,"input_tokens":0,"kind":"turn_completed","model":null,"output_tokens":0,"turn_id":"t1"})"}},
  };
  // All lines of a case share one state. An "error" line is held back, and a following turn.failed
  // without a message takes the error's text. After a terminal line, a second turn.failed adds
  // nothing. An error followed by turn.completed yields only the completion, with zero counts.
  for (const auto& c : cases) {
    RunState state;
    V got;
    for (const char* line : c.lines)
      for (auto& e : map(line, state)) got.push_back(std::move(e));
    EXPECT_EQ(got, c.events) << c.name;
    EXPECT_TRUE(state.terminal) << c.name;
  }
}

TEST(CodexAdapter, UsageOfEachTurnIsTheDifferenceFromTheThreadsTotals) {
  // The cell keeps one thread's last totals. turn_usage rewrites done in place to the part of its
  // counts that is new since those totals.
  ThreadCell cell;
  auto turn = [&](const std::optional<std::string>& thread, std::uint64_t in, std::uint64_t cached, std::uint64_t out) {
    TurnCompleted done{"t", std::nullopt, in, cached, out, std::nullopt};
    turn_usage(cell, thread, done);
    return std::vector<std::uint64_t>{done.input_tokens, done.cached_input_tokens, done.output_tokens};
  };
  using U = std::vector<std::uint64_t>;
  EXPECT_EQ(turn("A", 6170, 100, 50), (U{6170, 100, 50})) << "a new thread counts from zero";
  // Differences from the first report: 7404-6170=1234, 3100-100=3000, 80-50=30; the totals become
  // 7404, 3100, 80, so the same report again gives zeros.
  EXPECT_EQ(turn("A", 7404, 3100, 80), (U{1234, 3000, 30})) << "a resumed thread reports its whole usage";
  EXPECT_EQ(turn("A", 7404, 3100, 80), (U{0, 0, 0}));
  // A different thread id resets the totals instead of subtracting A's.
  EXPECT_EQ(turn("B", 900, 0, 9), (U{900, 0, 9})) << "another thread id starts again from zero";
  // Each count is compared on its own: input 100 is below B's 900, so it counts whole; cached
  // 5-0=5; output 20-9=11.
  EXPECT_EQ(turn("B", 100, 5, 20), (U{100, 5, 11})) << "a count that went down counts whole";
  // The counts pass through unchanged and B's totals stay at 100, 5, 20.
  EXPECT_EQ(turn(std::nullopt, 40, 0, 4), (U{40, 0, 4})) << "a run without a thread keeps its counts";
  // Against B's totals: 150-100=50, 5-5=0, 25-20=5.
  EXPECT_EQ(turn("B", 150, 5, 25), (U{50, 0, 5})) << "and leaves the thread's totals as they were";
}

TEST(CodexAdapter, FailureTextLeavesOutStartUpNotices) {
  // The start-up notice is a WARNING line followed by lines starting with "- ". failure_text must
  // drop these and keep what follows.
  const std::string banner =
      "WARNING: This thread is configured to ask a human for approval. `codex exec` runs non-interactively.\n"
      "- To review requests yourself, run this turn from the TUI.\n"
      "- To disable approval prompts, pass `--config 'approval_policy=\"never\"'`.\n";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"banner only", banner, ""},
      {"banner then the reason", banner + "Error: stream disconnected before completion\n",
       "Error: stream disconnected before completion\n"},
      {"two notices around a reason",
       "WARNING: proceeding, even though we could not create PATH aliases\n" + banner + "thread 'main' panicked\n",
       "thread 'main' panicked\n"},
      {"a dash line of the reason after it", banner + "failed:\n- not a notice\n", "failed:\n- not a notice\n"},
      {"no notice", "plain text\nmore", "plain text\nmore\n"},
      {"empty", "", ""},
  };
  // Notice lines are dropped only before the reason: a dash line after the reason is kept. Every
  // kept line ends in a newline, so "plain text\nmore" gains a trailing one, while an empty text
  // stays empty.
  for (const auto& c : cases) EXPECT_EQ(failure_text(c.text), c.reason) << c.name;
}

TEST(CodexAdapter, ImageFileNames) {
  // Names take the form img_<turn>_<index>.<extension>. A jpeg gets .jpg, a webp gets .webp, and a
  // gif falls back to .png.
  EXPECT_EQ(image_file_name("0193a-b", 0, "image/jpeg"), "img_0193a-b_0.jpg");
  EXPECT_EQ(image_file_name("t", 2, "image/webp"), "img_t_2.webp");
  EXPECT_EQ(image_file_name("t", 1, "image/gif"), "img_t_1.png");
  // A turn id that could escape the directory or is empty or spaced is not used as given: the name
  // holds no slash and is 36 characters longer than "img__0.png", so a 36-character part stands in
  // its place.
  for (const char* hostile : {"../../x", "a/b", "", "a b"}) {
    const auto name = image_file_name(hostile, 0, "image/png");
    EXPECT_EQ(name.find('/'), std::string::npos) << hostile;
    EXPECT_EQ(name.size(), std::string("img__0.png").size() + 36) << hostile;
  }
}

TEST(CodexAdapter, FirstTurnThenResume) {
  PELKO_NEEDS_FAKE_AGENTS();
  // The apostrophe in this path checks how the bridge path is quoted inside the single-quoted -c
  // value.
  CodexRig rig("/opt/o'brien/pelko");
  rig.scenario({{"runs", Json::array({Json::array({{{"out", {{"type", "thread.started"}, {"thread_id", "T-1"}}}},
                                                   {{"out", {{"type", "turn.completed"}}}}}),
                                      Json::array({{{"out", {{"type", "turn.completed"}}}}})})}});
  rig.turn("t1", "first");
  // The expected bridge path lacks the apostrophe: the adapter drops it from the -c value.
  Json expected = fixed_arguments(rig, "/opt/obrien/pelko");
  expected.push_back("-");
  EXPECT_EQ(rig.argv(0), expected);
  // The first turn sends the system prompt, a blank line, "---", another blank line and then the
  // text, on stdin.
  EXPECT_EQ(testing::read_file(rig.run_dir(0) / "stdin.txt"), "SYSTEM\n\n---\n\nfirst");
  EXPECT_EQ(rig.next_json(), R"({"kind":"session_init","model":null,"tools":[]})");
  EXPECT_EQ(std::get<TurnCompleted>(rig.next()).turn_id, "t1");
  // A completed run brings no extra failure.
  EXPECT_FALSE(rig.received.recv_blocking_for(300ms).has_value());

  // The second turn runs with "resume", the thread id announced by the first run, and "-", and
  // sends only the text without the system prompt.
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
  // The image data is base64 of raw bytes, which the adapter must decode before writing them to
  // the image file.
  const std::string jpeg = encoding::base64_encode(std::string("\xFF\xD8jpeg"));
  // Blank text plus three images, where the middle one is not valid base64.
  rig.turn("t", "  ",
           {{"image/jpeg", jpeg},
            {"image/png", "not base64!"},
            {"image/webp", encoding::base64_encode(std::string("RIFF"))}});
  const Json argv = rig.argv(0);
  const auto jpg = rig.work / "img_t_0.jpg";
  const auto webp = rig.work / "img_t_2.webp";
  EXPECT_EQ(testing::read_file(jpg), "\xFF\xD8jpeg");
  EXPECT_TRUE(std::filesystem::exists(webp));
  // The undecodable image writes no file, but the indexes keep their places: the webp is still _2,
  // not _1.
  EXPECT_FALSE(std::filesystem::exists(rig.work / "img_t_1.png"));
  EXPECT_EQ(Json(std::vector<Json>(argv.end() - 3, argv.end())),
            Json({"--image=" + jpg.string(), "--image=" + webp.string(), "-"}));
  EXPECT_EQ(read_json(rig.run_dir(0) / "images.json"), Json({jpg.string(), webp.string()}));
  // With only blank text, the prompt becomes a fixed request to look at the attached images, still
  // after the system prompt on the first turn.
  EXPECT_EQ(testing::read_file(rig.run_dir(0) / "stdin.txt"),
            "SYSTEM\n\n---\n\nHãy xem ảnh đính kèm và xử lý giúp tôi.");
}

// A tool call goes from the fake agent through the bridge to the test. answer_call replies, and
// the fake agent echoes the result as assistant text in the form name:ok:result.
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
  // Three runs: one that writes to stderr and then sleeps, one that only sleeps, and one that
  // completes at once.
  rig.scenario(
      {{"runs",
        Json::array({Json::array({{{"err", "working on it\n"}}, {{"mark", "said"}}, {{"sleep", 60000}}}),
                     Json::array({{{"sleep", 60000}}}), Json::array({{{"out", {{"type", "turn.completed"}}}}})})}});
  rig.turn("t1", "slow");
  ASSERT_TRUE(wait_for_file(rig.run_dir(0) / "said"));  // the run has written to its standard error
  // The interrupt arrives after the run has written to stderr, so the test can see that stderr
  // does not become the failure's message.
  run_on(rig.rt, codex::interrupt(*rig.session));
  // The buyer's stop reads as a stop, not as whatever the run had written on its standard error.
  EXPECT_EQ(rig.next_json(),
            R"({"error_kind":"interrupted","kind":"turn_failed","message":"Đã dừng theo yêu cầu.","turn_id":"t1"})");
  // After an interrupt, the session's child slot is empty.
  EXPECT_FALSE(rig.session->child->lock_blocking()->has_value());

  rig.turn("t2", "slow again");
  ASSERT_TRUE(wait_for_file(rig.run_dir(1) / "stdin.txt"));
  // Starting t3 while t2 is still running replaces t2: t2 fails as interrupted with a different
  // fixed message, and t3 runs the third scenario entry.
  rig.turn("t3", "replace it");
  // The two runs' readers are independent: their events may come in either order.
  std::set<std::string> got = {rig.next_json(), rig.next_json()};
  // A set, because the two events may arrive in either order.
  EXPECT_EQ(
      got,
      (std::set<std::string>{
          R"({"error_kind":"interrupted","kind":"turn_failed","message":"Lượt này đã dừng để chạy lượt mới.","turn_id":"t2"})",
          R"({"cached_input_tokens":0,"cost_usd":null,"input_tokens":0,"kind":"turn_completed","model":null,"output_tokens":0,"turn_id":"t3"})"}));
}

// A run that ends without a turn end gives the reason it wrote after Codex's start-up banner; one that wrote nothing
// else says that the CLI stopped.
TEST(CodexAdapter, AnEndWithoutATurnEndGivesTheRealReason) {
  // The first run writes a 429 error to stderr and exits 1, so its stderr becomes the message. The
  // second exits 1 with no output, so the message is a fixed text saying the CLI process stopped.
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  rig.scenario(
      {{"runs", Json::array({Json::array({{{"err", "Error: exceeded retry limit, last status: 429\n"}}, {{"exit", 1}}}),
                             Json::array({{{"exit", 1}}})})}});
  rig.turn("t1", "go");
  EXPECT_EQ(
      rig.next_json(),
      R"({"error_kind":"unknown","kind":"turn_failed","message":"Error: exceeded retry limit, last status: 429\n","turn_id":"t1"})");
  rig.turn("t2", "go");
  EXPECT_EQ(rig.next_json(),
            R"({"error_kind":"unknown","kind":"turn_failed","message":"Tiến trình CLI đã dừng.","turn_id":"t2"})");
}

// Codex reports the thread's whole usage on "exec resume": each turn is billed for its own tokens only.
TEST(CodexAdapter, EachTurnReportsItsOwnUsage) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  // Each run announces thread T-1 and then completes with the given counts. The second turn must
  // report only its own share of the thread's usage.
  rig.scenario(
      {{"defaultRun",
        Json::array({{{"thread", "T-1"}}, {{"completed", {{"input_tokens", 6170}, {"output_tokens", 40}}}}})},
       {"runs",
        Json::array(
            {Json::array({{{"thread", "T-1"}}, {{"completed", {{"input_tokens", 6170}, {"output_tokens", 40}}}}}),
             Json::array(
                 {{{"thread", "T-1"}},
                  {{"completed", {{"input_tokens", 1234}, {"cached_input_tokens", 6000}, {"output_tokens", 7}}}}})})}});
  // Skips events until the turn ends: a completion gives its three counts, and a failure gives an
  // empty vector, which fails the comparison.
  auto usage = [&] {
    for (;;) {
      auto e = rig.next();
      if (auto* done = std::get_if<TurnCompleted>(&e))
        return std::vector<std::uint64_t>{done->input_tokens, done->cached_input_tokens, done->output_tokens};
      if (std::holds_alternative<TurnFailed>(e)) return std::vector<std::uint64_t>{};
    }
  };
  rig.turn("t1", "first");
  EXPECT_EQ(usage(), (std::vector<std::uint64_t>{6170, 0, 40}));
  rig.turn("t2", "second");
  EXPECT_EQ(usage(), (std::vector<std::uint64_t>{1234, 6000, 7}));
  // The second run resumed the first run's thread.
  EXPECT_EQ(read_json(rig.run_dir(1) / "parsed.json")["resume"], "T-1");
}

// An image turn after the first keeps the thread (and so the conversation and the system prompt).
TEST(CodexAdapter, AnImageTurnKeepsTheThread) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  // The second run announces a different thread id, T-new.
  rig.scenario({{"runs", Json::array({Json::array({{{"thread", "T-1"}}, {{"completed", Json::object()}}}),
                                      Json::array({{{"thread", "T-new"}}, {{"completed", Json::object()}}})})}});
  rig.turn("t1", "first");
  rig.until_turn_end();
  rig.turn("t2", "look", {{"image/png", encoding::base64_encode(std::string("\x89PNG"))}});
  // The run has written what it parsed once its thread is announced.
  EXPECT_EQ(rig.next_json(), R"({"kind":"session_init","model":null,"tools":[]})");
  const Json parsed = read_json(rig.run_dir(1) / "parsed.json");
  // The image turn still resumes T-1, and its image is passed to that run.
  EXPECT_EQ(parsed["resume"], "T-1");
  EXPECT_EQ(parsed["images"], Json({(rig.work / "img_t2_0.png").string()}));
  rig.until_turn_end();
  // The thread id is read under its mutex, which it shares with the session.
  std::lock_guard l(rig.session->thread_id->m);
  // The session keeps T-1 even though the image run announced T-new.
  EXPECT_EQ(rig.session->thread_id->id, "T-1");
}

// The workspace tools reach the bridge (exec mode would cancel them itself otherwise), and Codex's own tools that
// act on the seller's machine are not offered at all: the model's shell command never shows up.
TEST(CodexAdapter, WorkspaceCallsAreApprovedAndOwnToolsAreOff) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  // The fake run tries a shell command before the workspace call. Only the workspace call's answer
  // and the completion may show up as events.
  rig.scenario({{"defaultRun", Json::array({{{"shell", "cat /etc/hostname"}},
                                            {{"call", {{"name", "workspace_info"}, {"arguments", Json::object()}}}},
                                            {{"completed", Json::object()}}})}});
  rig.turn("t", "go");
  rig.answer_call(true, "os: Linux");
  EXPECT_EQ(
      rig.until_turn_end(),
      (std::vector<std::string>{
          R"({"kind":"assistant_text","text":"workspace_info:ok:os: Linux"})",
          R"({"cached_input_tokens":0,"cost_usd":null,"input_tokens":0,"kind":"turn_completed","model":null,"output_tokens":0,"turn_id":"t"})"}));
  const Json parsed = read_json(rig.run_dir(0) / "parsed.json");
  // approved and disabled are what the fake agent parsed from the fixed arguments: the "ws"
  // server's approval mode and the --disable features.
  EXPECT_EQ(parsed["approved"], true);
  for (const char* off : {"shell_tool", "multi_agent", "goals", "view_image"})
    EXPECT_NE(std::find(parsed["disabled"].begin(), parsed["disabled"].end(), off), parsed["disabled"].end()) << off;
}

TEST(CodexAdapter, StartFailureHasContext) {
  PELKO_NEEDS_FAKE_AGENTS();
  CodexRig rig;
  // Points the session at a program that does not exist, so the spawn itself fails.
  rig.session->agent_path = (rig.work / "missing-codex").string();
  auto ran = run_on(rig.rt, run_turn(*rig.session, "t", "x", {}));
  ASSERT_FALSE(ran.ok());
  // The spawn error comes back from run_turn, prefixed with "spawn codex", not as a turn event.
  EXPECT_EQ(ran.error().full(), "spawn codex: No such file or directory");
  // A failed start leaves first_turn set, so the failure does not count as the first turn.
  EXPECT_TRUE(rig.session->first_turn);
}

}  // namespace
}  // namespace pelko::cli::codex
