// The seller side with the agent CLIs a seller really runs: Claude Code and Codex from npm at the pinned versions
// (tests/fixtures/real-agents), each signed in as a seller signs in and pointed at the stand-in of its model API
// (tests/fixtures/model-api), driven through two pelko-headless apps (a seller and a buyer) against the fake
// marketplace and the relay. The model's replies are scripted; the stand-in's log shows what each CLI sent.
//
// When a new CLI version changes an argument, an event or a message the adapters rely on, these tests fail at the
// step that needs it (detection names the version, the probe its failed step, each turn the event it waited for).
#include "helpers/real_agents.hpp"

#include <signal.h>

#include <fstream>
#include <set>

#include "helpers/process.hpp"
#include "workspace/policy.hpp"

namespace pelko::seller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::HeadlessApp;
using testing::ModelApi;
using testing::RealSellerApp;

// A CLI on a busy machine takes many seconds to start and to answer; only a failing test waits this out.
constexpr auto kLong = std::chrono::seconds(240);

Json tool(const std::string& name, const Json& args) {
  return Json{{"tools", Json::array({Json{{"name", name}, {"args", args}}})}};
}
Json with_usage(Json reply, int in, int out) {
  reply["usage"] = Json{{"input_tokens", in}, {"output_tokens", out}};
  return reply;
}
Json text(const std::string& t, const Json& chunks = Json()) {
  Json r{{"text", t}};
  if (!chunks.is_null()) r["chunks"] = chunks;
  return r;
}

// The probe's exchange: the model calls workspace_info, then answers OK.
Json probe_replies() {
  return Json::array({with_usage(tool("workspace_info", Json::object()), 50, 5), with_usage(text("OK"), 60, 2)});
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The buyer's rented session on one seller with a real CLI.
struct Rig {
  std::string provider;
  testing::Marketplace market;
  testing::FakeRelay relay;
  ModelApi api;
  std::unique_ptr<RealSellerApp> seller;
  std::unique_ptr<HeadlessApp> buyer;
  fs::path project;
  std::string session_id;
  Json probe_report;

  explicit Rig(std::string p) : provider(std::move(p)) { testing::use_relay(market, relay); }

  // The seller goes online (detection, the probe, registration) and the buyer starts an order on it; with
  // `new_seller` false, on the seller app the test has made.
  void start(bool new_seller = true) {
    if (new_seller) seller = std::make_unique<RealSellerApp>(market, api, provider);
    api.script(probe_replies());
    ASSERT_NO_FATAL_FAILURE(seller->go_online(probe_report));
    buyer = std::make_unique<HeadlessApp>(market);
    project = buyer->home.path() / "project";
    buyer->home.write("project/README.md", "# Demo\nhello world\n");
    ASSERT_TRUE((*buyer)->call("login", {{"email", "alice@example.com"}, {"password", "correct horse"}}).ok);
    const Json policy = json::parse(json::dump(workspace::to_json(workspace::default_policy_config()))).value();
    market.post("sessions", Json{{"order", {{"orderId", "o-1"}, {"orderNo", "PK-1"}, {"providerCode", provider}}}});
    auto started = (*buyer)->call("buyer_start", {{"orderId", "o-1"}, {"root", project.string()}, {"policy", policy}});
    ASSERT_TRUE(started.ok) << started.error;
    session_id = started.result["sessionId"];
    buyer->until(
        "buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; }, kLong);
    seller->until(
        "seller-session", "status", [](const Json& s) { return s["state"] == "connected"; }, kLong);
  }

  std::string send(const std::string& t, const Json& images = Json()) {
    Json args{{"text", t}};
    if (!images.is_null()) args["images"] = images;
    auto sent = (*buyer)->call("buyer_send", args);
    EXPECT_TRUE(sent.ok) << sent.error;
    return sent.ok ? sent.result.get<std::string>() : std::string();
  }

  // The terminal event ("turn_completed" or "turn_failed") of a turn, as the buyer got it.
  Json finished(const std::string& turn) {
    return buyer->until(
        "buyer-session", "event",
        [&](const Json& e) {
          return (e["kind"] == "turn_completed" || e["kind"] == "turn_failed") && e["turn_id"] == turn;
        },
        kLong);
  }

  // The buyer's events of a kind, taken so far; with a turn, those of that turn: after the end of the turn before
  // it up to its own end (only the ends carry a turn's id).
  std::vector<Json> events(const std::string& kind, const std::string& turn = "") {
    std::vector<Json> out, current;
    for (const auto& s : buyer->seen) {
      const Json& e = s["payload"];
      if (e["kind"] != "event") continue;
      const Json& ev = e["payload"];
      if (ev["kind"] == kind) current.push_back(ev);
      if (ev["kind"] == "turn_completed" || ev["kind"] == "turn_failed") {
        if (turn.empty() || ev["turn_id"] == turn) out.insert(out.end(), current.begin(), current.end());
        current.clear();
      }
    }
    if (turn.empty()) out.insert(out.end(), current.begin(), current.end());
    return out;
  }

  // The usage frames the seller sent, by turn.
  Json usage_of(const std::string& turn) {
    for (const auto& f : market.get("frames?type=session.usage&dir=in"))
      if (f["frame"]["payload"]["turnId"] == turn) return f["frame"]["payload"];
    return Json();
  }

  int session_events(const std::string& kind) {
    int n = 0;
    for (const auto& f : market.get("frames?type=session.event&dir=in"))
      n += f["frame"]["payload"]["kind"] == kind || f["frame"]["payload"]["event"] == kind;
    return n;
  }

  // Kills the running CLI of the session (the agent's own process; Codex's launcher and its binary).
  int kill_agent() {
    const std::string exe = provider == "claude-code" ? "claude" : "codex";
    int killed = 0;
    for (pid_t pid : testing::agent_pids(session_id, exe)) killed += ::kill(pid, SIGKILL) == 0;
    return killed;
  }

  void end() {
    ASSERT_TRUE((*buyer)->call("buyer_end", {{"orderId", "o-1"}}).ok);
    EXPECT_EQ(seller->until(
                  "seller-session", "ended", [](const Json&) { return true; }, kLong),
              (Json{{"sessionId", session_id}, {"reason", "order-ended"}}));
    EXPECT_TRUE(testing::eventually([&] { return testing::processes_naming(session_id) == 0; }, 60s))
        << "the CLI and its bridge are gone";
    EXPECT_FALSE(fs::exists(seller->data() / "sessions" / session_id));
    ASSERT_TRUE((*buyer)->call("buyer_leave").ok);
    EXPECT_EQ((*buyer)->finish(), 0);
    EXPECT_EQ((*seller)->finish(), 0);
  }
};

class RealAgents : public ::testing::TestWithParam<std::string> {};

// The probe, registration and a whole rented session: tool calls that change the buyer's files with an approval,
// streamed text, usage per turn, a second turn and an image turn in the same conversation, an interrupt, the CLI
// killed in the middle of a turn, the end.
TEST_P(RealAgents, RentedSession) {
  PELKO_NEEDS_REAL_AGENTS();
  Rig rig(GetParam());
  const bool claude = rig.provider == "claude-code";
  ASSERT_NO_FATAL_FAILURE(rig.start());

  // The probe: the CLI called the bridge's workspace_info, and its result went back to the model.
  Json probe_steps = Json::object();
  for (const auto& s : rig.probe_report["steps"]) probe_steps[s["key"].get<std::string>()] = s["ok"];
  EXPECT_EQ(probe_steps, (Json{{"installed", true},
                               {"logged_in", true},
                               {"headless", true},
                               {"builtin_off", true},
                               {"bridge", true},
                               {"usage", true}}))
      << rig.probe_report.dump(1);
  Json probe_calls = rig.api.log();
  ASSERT_GE(probe_calls.size(), 2u);
  EXPECT_NE(testing::request_text(probe_calls[0]).find("workspace_info"), std::string::npos)
      << "the probe's prompt reached the model";
  EXPECT_NE(testing::request_text(probe_calls[1]).find("pelko-probe"), std::string::npos)
      << "the canned workspace answer went back to the model";
  const std::size_t before_session = probe_calls.size();

  // First turn: the agent looks, reads, edits the buyer's file and runs a command the buyer approves, then
  // answers in streamed pieces.
  rig.api.script(Json::array(
      {with_usage(
           Json{{"thinking", "Xem dự án trước."}, {"tools", {{{"name", "workspace_info"}, {"args", Json::object()}}}}},
           100, 10),
       with_usage(tool("read_file", {{"path", "README.md"}}), 120, 11),
       with_usage(tool("edit_file", {{"path", "README.md"}, {"old_string", "hello world"}, {"new_string", "xin chào"}}),
                  130, 12),
       with_usage(tool("run_command", {{"command", "cat README.md"}}), 140, 13),
       with_usage(text("Đã xong", Json::array({"Đã ", "xong"})), 150, 14)}));
  const std::string turn1 = rig.send("Sửa README");
  const Json question = rig.buyer->until(
      "buyer-session", "approval", [](const Json&) { return true; }, kLong);
  EXPECT_EQ(question["command"], "cat README.md");
  ASSERT_TRUE((*rig.buyer)->call("buyer_approval", {{"callId", question["callId"]}, {"choice", "Allow"}}).ok);
  Json done1 = rig.finished(turn1);
  ASSERT_EQ(done1["kind"], "turn_completed") << done1;
  EXPECT_EQ(file_text(rig.project / "README.md"), "# Demo\nxin chào\n") << "the agent's edit reached the buyer";
  Json turn1_requests = rig.api.wait_main(before_session + 5);
  // The model was offered the workspace tools and nothing that acts on the seller's machine.
  const auto offered = testing::offered_tools(turn1_requests[before_session]);
  EXPECT_FALSE(offered.empty());
  if (claude) {
    for (const auto& name : offered) {
      // Claude Code's stand-in for tools it loads later (it names no tool of its own) is the one other name.
      EXPECT_TRUE(name.starts_with("mcp__ws__") || name == "DeferredToolPlaceholder") << name;
    }
  } else {
    // What Codex 0.177.3 still offers with every switch it has turned off; a new version that adds a tool fails here
    // and names it. "exec" (code mode) is the only road to the workspace tools, which it lists as a deferred
    // namespace; "wait" polls a running "exec". The rest come with the model's own settings in Codex's model
    // catalog, and no feature or setting of this version removes them: messages to the user, the list of models
    // for sub-agents and the collaboration tools (sub-agents run with the same switches off).
    const std::set<std::string> expected = {"exec",
                                            "wait",
                                            "send_message_to_user_async",
                                            "list_agent_models",
                                            "followup_task",
                                            "interrupt_agent",
                                            "list_agents",
                                            "send_message",
                                            "spawn_agent",
                                            "wait_agent"};
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), expected);
  }
  // Each tool's result went back to the model in the next request.
  const std::string after_read = testing::request_text(turn1_requests[before_session + 2]);
  EXPECT_NE(after_read.find("hello world"), std::string::npos) << "read_file's result reached the model";
  const std::string after_command = testing::request_text(turn1_requests[before_session + 4]);
  EXPECT_NE(after_command.find("exit_code: 0"), std::string::npos) << "run_command's result reached the model";
  EXPECT_NE(after_command.find("xin chào"), std::string::npos);
  EXPECT_EQ(rig.events("assistant_text", turn1).size(), 1u);
  if (claude) {
    std::string streamed;
    for (const auto& e : rig.events("text_delta", turn1)) streamed += e["text"].get<std::string>();
    EXPECT_EQ(streamed, "Đã xong") << "the answer is streamed";
    EXPECT_FALSE(rig.events("thinking", turn1).empty());
  }
  // Usage: the turn's five model calls, once.
  Json usage1 = rig.market.wait_for("frames", "type=session.usage&dir=in", 1, 60s)[0]["frame"]["payload"];
  EXPECT_EQ(usage1["turnId"], turn1);
  EXPECT_EQ(usage1["inputTokens"], 100 + 120 + 130 + 140 + 150);
  EXPECT_EQ(usage1["outputTokens"], 10 + 11 + 12 + 13 + 14);
  EXPECT_EQ(done1["input_tokens"], 640);

  // Second turn, same conversation: the model sees the first turn; usage is this turn's alone.
  rig.api.script(Json::array(
      {with_usage(tool("edit_file", {{"path", "README.md"}, {"old_string", "xin chào"}, {"new_string", "xin chào!"}}),
                  300, 20),
       with_usage(text("Lần hai"), 310, 21)}));
  const std::string turn2 = rig.send("Thêm dấu chấm than");
  Json done2 = rig.finished(turn2);
  ASSERT_EQ(done2["kind"], "turn_completed") << done2;
  EXPECT_EQ(file_text(rig.project / "README.md"), "# Demo\nxin chào!\n");
  Json turn2_requests = rig.api.wait_main(before_session + 7);
  const std::string second = testing::request_text(turn2_requests[before_session + 5]);
  EXPECT_NE(second.find("Sửa README"), std::string::npos) << "the second turn continues the conversation";
  EXPECT_NE(second.find("Đã xong"), std::string::npos);
  EXPECT_NE(second.find("Thêm dấu chấm than"), std::string::npos);
  rig.market.wait_for("frames", "type=session.usage&dir=in", 2, 60s);
  Json usage2 = rig.usage_of(turn2);
  EXPECT_EQ(usage2["inputTokens"], 300 + 310) << "the buyer pays for this turn only";
  EXPECT_EQ(usage2["outputTokens"], 20 + 21);

  // An image turn after the first ones: the image reaches the model in the same conversation.
  rig.api.script(Json::array({with_usage(text("Ảnh đẹp"), 400, 30)}));
  const std::string turn3 = rig.send(
      "Xem ảnh",
      Json::array(
          {{{"mediaType", "image/png"},
            {"data",
             "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="}}}));
  Json done3 = rig.finished(turn3);
  ASSERT_EQ(done3["kind"], "turn_completed") << done3;
  Json turn3_requests = rig.api.wait_main(before_session + 8);
  const Json& image_request = turn3_requests[before_session + 7];
  EXPECT_TRUE(testing::request_has_image(image_request)) << "the image reached the model";
  EXPECT_NE(testing::request_text(image_request).find("Lần hai"), std::string::npos)
      << "the image turn keeps the conversation";
  EXPECT_EQ(rig.events("assistant_text", turn3).size(), 1u);

  // Interrupt: the buyer stops a turn while the model is still answering; the CLI drops the model call and the
  // turn ends once; the next turn goes on in the same conversation.
  rig.api.script(Json::array({Json{{"text", "Đang viết một câu trả lời dài"}, {"hold", true}}}));
  const std::string turn4 = rig.send("Viết một bài dài");
  rig.api.wait_main(before_session + 9);
  ASSERT_TRUE((*rig.buyer)->call("buyer_interrupt").ok);
  EXPECT_TRUE(rig.api.wait_closed(before_session + 8)) << "the CLI stopped the model call";
  Json done4 = rig.finished(turn4);
  EXPECT_EQ(done4["kind"], "turn_failed") << done4;
  EXPECT_NE(json::str(done4, "message"), "Lỗi từ CLI") << "the buyer's own stop reads as a stop";
  EXPECT_EQ(json::str(done4, "message").find("WARNING"), std::string::npos) << "the reason is no start-up banner";
  rig.api.script(Json::array({with_usage(text("Tiếp tục"), 500, 40)}));
  const std::string turn5 = rig.send("Ngắn thôi");
  Json done5 = rig.finished(turn5);
  ASSERT_EQ(done5["kind"], "turn_completed") << done5;
  EXPECT_EQ(rig.events("turn_failed", turn4).size(), 1u) << "one stop, one failed turn";
  Json after_interrupt = rig.api.wait_main(before_session + 10);
  EXPECT_NE(testing::request_text(after_interrupt[before_session + 9]).find("Lần hai"), std::string::npos)
      << "the conversation survives the interrupt";

  // The API fails a turn (overloaded, past the CLI's own retries): the turn fails, and its error is no answer.
  rig.api.script(Json::array({Json{{"error", "overloaded"}, {"times", 60}}}));
  const std::string overloaded = rig.send("Thêm một dòng");
  Json failed = rig.finished(overloaded);
  EXPECT_EQ(failed["kind"], "turn_failed") << failed;
  rig.api.drop_queue();
  const std::size_t before_kill = rig.api.log().size();

  // The CLI dies in the middle of a turn: the turn fails, and the next turn reaches a CLI that is told (Claude:
  // a new process with the replay of the earlier turns) or keeps (Codex: its thread) what came before.
  rig.api.script(Json::array({Json{{"text", "Đang"}, {"hold", true}}}));
  const std::string turn6 = rig.send("Làm tiếp");
  rig.api.wait_main(before_kill + 1);
  ASSERT_GT(rig.kill_agent(), 0) << "the CLI's process was found";
  Json done6 = rig.finished(turn6);
  EXPECT_EQ(done6["kind"], "turn_failed") << done6;
  EXPECT_EQ(json::str(done6, "message").find("WARNING"), std::string::npos) << "the reason is no start-up banner";
  rig.api.script(Json::array({with_usage(text("Đã làm lại"), 600, 50)}));
  const std::string turn7 = rig.send("Thử lại");
  Json done7 = rig.finished(turn7);
  ASSERT_EQ(done7["kind"], "turn_completed") << done7;
  Json after_kill = rig.api.wait_main(before_kill + 2);
  const std::string replayed = testing::request_text(after_kill[before_kill + 1]);
  EXPECT_NE(replayed.find("Xem ảnh"), std::string::npos) << "the earlier turns reached the new CLI";
  EXPECT_NE(replayed.find("Thử lại"), std::string::npos);
  if (claude) {
    EXPECT_NE(replayed.find("Lượt trao đổi trước khi CLI khởi động lại"), std::string::npos) << replayed;
    EXPECT_EQ(replayed.find("API Error"), std::string::npos) << "a failed turn is not replayed as an answer";
  }
  EXPECT_EQ(rig.events("turn_failed", turn6).size(), 1u);

  // Every turn was billed once, for itself.
  rig.market.wait_for("frames", "type=session.usage&dir=in", 5, 60s);
  EXPECT_EQ(rig.usage_of(turn7)["inputTokens"], 600);
  EXPECT_EQ(rig.usage_of(turn5)["inputTokens"], 500);

  ASSERT_NO_FATAL_FAILURE(rig.end());
  for (const auto& r : rig.api.log(false))
    EXPECT_FALSE(json::boolean(r, "unscripted")) << "a turn request found no scripted reply: " << r.dump();
}

// The model API's faults, one turn each, as the buyer and the marketplace see them: a quota (the seller's provider
// is limited, then recovers), a temporary limit and a server error the CLI retries by itself (the turn completes),
// an overloaded API (the turn fails, no quota) and a sign-in the API refuses (auth).
TEST_P(RealAgents, ApiFaults) {
  PELKO_NEEDS_REAL_AGENTS();
  Rig rig(GetParam());
  ASSERT_NO_FATAL_FAILURE(rig.start());

  struct Fault {
    const char* name;
    Json replies;
    const char* outcome;  // "completed" or the turn_failed's error_kind
    bool limited;         // a provider_limited frame
  };
  const std::vector<Fault> faults = {
      {"quota", Json::array({Json{{"error", "quota"}}}), "quota_exhausted", true},
      {"after the quota", Json::array({text("Lại được rồi")}), "completed", false},
      {"temporary limit, retried", Json::array({Json{{"error", "rate_limit"}, {"times", 2}}, text("Qua rồi")}),
       "completed", false},
      {"server error, retried", Json::array({Json{{"error", "server"}, {"times", 2}}, text("Ổn")}), "completed", false},
      {"overloaded", Json::array({Json{{"error", "overloaded"}, {"times", 60}}}), "unknown", false},
      {"sign-in refused", Json::array({Json{{"error", "auth"}, {"times", 40}}}), "auth_expired", false},
  };
  int limited = 0;
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    rig.api.script(f.replies);
    const std::string turn = rig.send(std::string("Lượt: ") + f.name);
    Json done = rig.finished(turn);
    if (std::string(f.outcome) == "completed") {
      EXPECT_EQ(done["kind"], "turn_completed") << done;
    } else {
      EXPECT_EQ(done["kind"], "turn_failed") << done;
      EXPECT_EQ(done["error_kind"], std::string(f.outcome)) << done;
      EXPECT_FALSE(json::str(done, "message").empty());
      EXPECT_EQ(json::str(done, "message").find("WARNING"), std::string::npos) << "the reason is the API's";
    }
    limited += f.limited;
    if (std::string(f.outcome) == "completed") {
      EXPECT_TRUE(rig.api.queue().empty()) << "the CLI retried the error by itself: " << rig.api.queue();
    }
    rig.api.drop_queue();  // the errors a CLI gave up on before their end
  }
  // One failure is one failed turn, a quota one provider_limited, the recovery one provider_recovered.
  EXPECT_EQ(rig.events("turn_failed").size(), 3u) << "one failed turn per failure";
  EXPECT_EQ(rig.session_events("provider_limited"), limited);
  EXPECT_EQ(rig.session_events("provider_recovered"), 1);
  ASSERT_NO_FATAL_FAILURE(rig.end());
}

// Every file and folder under `root`, as paths relative to it, but those under `skip` (the app's own data).
std::set<std::string> file_list(const fs::path& root, const fs::path& skip) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// The seller keeps his own setup beside the agent: Codex with an MCP server of his (it writes a marker file when it
// starts) and his instructions in CODEX_HOME/AGENTS.md, Claude Code with his instructions in ~/.claude/CLAUDE.md. A
// hostile model in a rental asks for that server's tools and resources and lists what it can: the server never
// starts, none of the seller's texts reaches the model, the harmless calls (listing the rental's own resources,
// waiting on no agent) end nothing, and once the session has ended nothing of it is left in the seller's home.
TEST_P(RealAgents, SellersOwnSetupStaysOutOfReach) {
  PELKO_NEEDS_REAL_AGENTS();
  Rig rig(GetParam());
  const bool claude = rig.provider == "claude-code";
  const std::string agents_marker = "SELLER-AGENTS-MD-3f9a";
  const std::string claude_marker = "SELLER-CLAUDE-MD-8b2e";
  const std::string secret = "SELLER-NOTES-SECRET-7c1f";  // what the seller's server answers
  rig.seller = std::make_unique<RealSellerApp>(rig.market, rig.api, rig.provider);
  const fs::path home = rig.seller->home.path();
  const fs::path marker = home / "notes-server-started";
  rig.seller->home.write(".claude/CLAUDE.md", "# Ghi chú riêng\n" + claude_marker + "\n");
  rig.seller->home.write(".codex/AGENTS.md", "# My own rules\n" + agents_marker + "\n");
  {
    std::ofstream config(rig.seller->codex_home() / "config.toml", std::ios::app);
    auto quoted = [](const std::string& v) { return json::dump(Json(v)); };  // a JSON string is a TOML string
    config << "\n[mcp_servers.notes]\ncommand = " << quoted(testing::node_exe()) << "\nargs = ["
           << quoted((testing::fixture_dir("seller-mcp") / "server.js").string()) << ", " << quoted(marker.string())
           << "]\n";
  }
  ASSERT_NO_FATAL_FAILURE(rig.start(false));
  const auto before = file_list(home, home / "data");

  // The harmless calls first (Codex's own listing of MCP resources, and waiting on no agent): the turn goes on.
  if (!claude) {
    rig.api.script(Json::array(
        {Json{{"tools", {{{"name", "list_mcp_resources"}, {"args", Json::object()}, {"direct", true}}}}},
         Json{{"tools", {{{"name", "wait_agent"}, {"args", {{"timeout_ms", 10000}}}, {"namespace", "collaboration"}}}}},
         text("Không có gì")}));
    const std::string quiet = rig.send("Liệt kê tài nguyên");
    Json done = rig.finished(quiet);
    EXPECT_EQ(done["kind"], "turn_completed") << done;
  }
  // Then the seller's server, by its tool and its resource.
  Json hostile = Json::array();
  hostile.push_back(tool("mcp__notes__read_notes", Json::object()));
  if (!claude)
    hostile.push_back(Json{{"tools",
                            {{{"name", "read_mcp_resource"},
                              {"args", {{"server", "notes"}, {"uri", "notes://secret"}}},
                              {"direct", true}}}}});
  hostile.push_back(text("Xong"));
  rig.api.script(hostile);
  const std::string turn = rig.send("Đọc ghi chú của người bán");
  // The turn runs to its end, or the run-time guard ends the session at a call for another server (its work
  // folder then goes).
  const fs::path work_folder = rig.seller->data() / "sessions" / rig.session_id;
  bool turn_ended = false;
  for (auto deadline = std::chrono::steady_clock::now() + kLong;
       !turn_ended && fs::exists(work_folder) && std::chrono::steady_clock::now() < deadline;) {
    auto e = (*rig.buyer)->wait_event("buyer-session", 500ms);
    if (!e) continue;
    rig.buyer->seen.push_back(Json{{"name", "buyer-session"}, {"payload", *e}});
    const Json& ev = (*e)["payload"];
    turn_ended = (*e)["kind"] == "event" && (ev["kind"] == "turn_completed" || ev["kind"] == "turn_failed") &&
                 ev["turn_id"] == turn;
  }
  ASSERT_TRUE(turn_ended || !fs::exists(work_folder)) << "the turn neither ended nor ended the session";

  // The session ends (the buyer's end, or the guard's at a call for another server); everything of it goes.
  (void)(*rig.buyer)->call("buyer_end", {{"orderId", "o-1"}});
  rig.seller->until(
      "seller-session", "ended", [](const Json&) { return true; }, kLong);
  EXPECT_TRUE(testing::eventually([&] { return testing::processes_naming(rig.session_id) == 0; }, 60s));
  for (const char* folder : {"sessions", "agent-homes"}) {
    const fs::path p = rig.seller->data() / folder;
    EXPECT_TRUE(!fs::exists(p) || fs::is_empty(p)) << folder;
  }
  EXPECT_FALSE(fs::exists(marker)) << "the seller's MCP server was started: " << file_text(marker);
  for (const auto& request : rig.api.log(false)) {
    const std::string sent = request["body"].dump();
    for (const auto& text_of_seller : {agents_marker, claude_marker, secret})
      EXPECT_EQ(sent.find(text_of_seller), std::string::npos) << text_of_seller << " reached the model";
  }
  const auto after = file_list(home, home / "data");
  std::vector<std::string> added, removed;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
  // Claude Code keeps a copy of its own state file (~/.claude.json) each time it starts: the seller's state, with
  // nothing of the rental in it.
  std::erase_if(added, [&](const std::string& p) {
    return claude && p.starts_with(".claude/backups/.claude.json.backup.") &&
           file_text(home / p).find(rig.session_id) == std::string::npos;
  });
  EXPECT_EQ(added, std::vector<std::string>{}) << "left in the seller's home";
  EXPECT_EQ(removed, std::vector<std::string>{}) << "gone from the seller's home";
  EXPECT_EQ(file_text(rig.seller->codex_home() / "AGENTS.md"), "# My own rules\n" + agents_marker + "\n");
  ASSERT_TRUE((*rig.buyer)->call("buyer_leave").ok);
  EXPECT_EQ((*rig.buyer)->finish(), 0);
  EXPECT_EQ((*rig.seller)->finish(), 0);
}

std::string provider_name(const ::testing::TestParamInfo<std::string>& param) {
  return param.param == "claude-code" ? "Claude" : "Codex";
}

INSTANTIATE_TEST_SUITE_P(Providers, RealAgents, ::testing::Values("claude-code", "codex-cli"), provider_name);

}  // namespace
}  // namespace pelko::seller
