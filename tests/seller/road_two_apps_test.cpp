// A whole rented session between two app processes on one machine: a seller and a buyer, each a pelko-headless
// with its own profile and keyring entries, against the fake marketplace and the test relay. The seller's agent is
// a fake claude or codex on PATH that reaches the buyer's folder through the bridge with the MCP SDK client.
// The buyer leaves and starts the order again in the middle. Once for each provider.
#include <gtest/gtest.h>

#include <fstream>

#include "helpers/native_examples.hpp"
#include "helpers/process.hpp"
#include "helpers/rented_road.hpp"
#include "workspace/policy.hpp"

namespace pelko::seller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using namespace testing::agent_script;

// What the agent does in the first session: a turn that uses every kind of tool, then a turn whose command result
// is lost when the relay drops the seller.
const Json kFirstTurn =
    Json::array({call("workspace_info", Json::object()), call("read_file", {{"path", "README.md"}}),
                 call("edit_file", {{"path", "README.md"}, {"old_string", "hello world"}, {"new_string", "xin chào"}}),
                 call("grep", {{"pattern", "beta"}}), call("run_command", {{"command", "cat README.md"}})});
const Json kSecondTurn =
    Json::array({call("run_command", {{"command", "echo ran >> ran.log; cat ran.log"}}),
                 call("edit_file", {{"path", "README.md"}, {"old_string", "xin chào"}, {"new_string", "xin chào!"}})});

Json concat(Json a, const Json& b) {
  for (const auto& v : b) a.push_back(v);
  return a;
}

struct Provider {
  std::string code;
  Json probe;           // the scenario the probe plays
  Json first_session;   // the scenario of the session that is dropped and ended by the buyer
  Json second_session;  // the scenario of the session that tries a forbidden tool
  std::string forbidden;
};

Provider claude() {
  const Json init = out({{"type", "system"},
                         {"subtype", "init"},
                         {"model", "m"},
                         {"tools",
                          {"mcp__ws__workspace_info", "mcp__ws__read_file", "mcp__ws__edit_file", "mcp__ws__grep",
                           "mcp__ws__run_command"}}});
  const Json done1 = out({{"type", "result"}, {"usage", {{"input_tokens", 5}, {"output_tokens", 7}}}});
  const Json done2 = out({{"type", "result"}, {"usage", {{"input_tokens", 11}, {"output_tokens", 13}}}});
  return {
      "claude-code",
      {{"start", {init}}, {"turns", {{call("workspace_info", Json::object()), done1}}}},
      {{"start", {init}},
       {"turns",
        {concat(kFirstTurn, {claude_text("Đã "), claude_text("xong"), claude_answer("Đã xong"), done1}),
         concat(kSecondTurn, {claude_text("Lần "), claude_text("hai"), claude_answer("Lần hai"), done2})}}},
      {{"start", {init}},
       {"turns",
        {{out({{"type", "assistant"},
               {"message",
                {{"content", {{{"type", "tool_use"}, {"id", "x"}, {"name", "Bash"}, {"input", Json::object()}}}}}}}),
          Json{{"sleep", 5000}}}}}},
      "Bash"};
}

Provider codex() {
  const Json thread = out({{"type", "thread.started"}, {"thread_id", "T-1"}});
  const Json done1 = out({{"type", "turn.completed"}, {"usage", {{"input_tokens", 5}, {"output_tokens", 7}}}});
  const Json done2 = out({{"type", "turn.completed"}, {"usage", {{"input_tokens", 11}, {"output_tokens", 13}}}});
  // Runs are counted across the agent's folder: run 0 is the probe's, then the sessions' turns follow.
  const Json runs = {{call("workspace_info", Json::object()), done1},
                     concat(concat({thread}, kFirstTurn), {codex_answer("Đã xong"), done1}),
                     concat(concat({thread}, kSecondTurn), {codex_answer("Lần hai"), done2}),
                     {out({{"type", "item.started"}, {"item", {{"type", "command_execution"}, {"command", "ls"}}}}),
                      Json{{"sleep", 5000}}}};
  const Json all = {{"runs", runs}};
  return {"codex-cli", all, all, all, "command_execution"};
}

using App = testing::HeadlessApp;

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The "tool" events that ended, by tool name in order.
std::vector<std::string> finished_tools(const std::vector<Json>& seen, std::size_t from) {
  std::vector<std::string> names;
  for (std::size_t i = from; i < seen.size(); ++i) {
    const Json& e = seen[i]["payload"];
    if (e["kind"] == "tool" && e["payload"]["status"] != "running") {
      names.push_back(json::str(e["payload"], "tool") + ":" + json::str(e["payload"], "status"));
    }
  }
  return names;
}

int count_events(const std::vector<Json>& seen, const std::string& kind, const std::string& text) {
  int n = 0;
  for (const auto& s : seen) {
    const Json& e = s["payload"];
    if (e["kind"] == "event" && e["payload"]["kind"] == kind && e["payload"].value("text", "") == text) ++n;
  }
  return n;
}

class TwoAppRoad : public ::testing::TestWithParam<Provider (*)()> {};

TEST_P(TwoAppRoad, RentedSessionFromSignInToEnd) {
  PELKO_NEEDS_FAKE_AGENTS();
  const Provider p = GetParam()();
  testing::Marketplace market;
  testing::FakeRelay relay;
  testing::use_relay(market, relay);

  // The seller: signed in, agent probed, machine registered and synced.
  testing::SellerApp seller(market);
  const fs::path agent_dir = seller.agent_dir();
  auto set_scenario = [&](const Json& s) { seller.scenario(s); };
  ASSERT_NO_FATAL_FAILURE(seller.go_online(p.code, p.probe));

  // The buyer: signed in, with a project folder.
  App buyer(market);
  const fs::path project = buyer.home.path() / "project";
  buyer.home.write("project/README.md", "# Demo\nhello world\n");
  buyer.home.write("project/src/main.txt", "alpha\nbeta\n");
  ASSERT_TRUE(buyer->call("login", {{"email", "alice@example.com"}, {"password", "correct horse"}}).ok);
  // Each app holds its own device, registered under its own user.
  auto devices = market.get("devices");
  ASSERT_EQ(devices.size(), 2u) << devices;
  const Json policy = json::parse(json::dump(workspace::to_json(workspace::default_policy_config()))).value();

  // First session: a turn with an image and every kind of tool.
  set_scenario(p.first_session);
  market.post("sessions", Json{{"order", {{"orderId", "o-1"}, {"orderNo", "PK-1"}, {"providerCode", p.code}}}});
  auto started = buyer->call("buyer_start", {{"orderId", "o-1"}, {"root", project.string()}, {"policy", policy}});
  ASSERT_TRUE(started.ok) << started.error;
  const std::string session_id = started.result["sessionId"];
  EXPECT_EQ(seller.until("seller-session", "started")["sessionId"], session_id);
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; });
  seller.until("seller-session", "status", [](const Json& s) { return s["state"] == "connected"; });

  auto sent = buyer->call(
      "buyer_send", {{"text", "Sửa README"}, {"images", {{{"mediaType", "image/png"}, {"data", "iVBORw0KGgo="}}}}});
  ASSERT_TRUE(sent.ok) << sent.error;
  const std::string turn1 = sent.result;
  const Json question = buyer.until("buyer-session", "approval");
  EXPECT_EQ(question["command"], "cat README.md");
  ASSERT_TRUE(buyer->call("buyer_approval", {{"callId", question["callId"]}, {"choice", "Allow"}}).ok);
  buyer.until("buyer-session", "event", [](const Json& e) { return e["kind"] == "turn_completed"; });
  EXPECT_EQ(finished_tools(buyer.seen, 0),
            (std::vector<std::string>{"workspace_info:done", "read_file:done", "edit_file:done", "grep:done",
                                      "run_command:done"}));
  EXPECT_EQ(file_text(project / "README.md"), "# Demo\nxin chào\n");
  EXPECT_EQ(count_events(buyer.seen, "assistant_text", "Đã xong"), 1);
  if (p.code == "claude-code") {
    EXPECT_EQ(count_events(buyer.seen, "text_delta", "Đã "), 1) << "the answer is streamed";
    EXPECT_NE(file_text(agent_dir / "stdin.jsonl").find("iVBORw0KGgo="), std::string::npos)
        << "the image reached the agent";
  } else {
    EXPECT_NE(file_text(agent_dir / "runs" / "1" / "argv.json").find(".png"), std::string::npos)
        << "the image reached the agent";
  }
  // What the agent saw of the buyer's machine through its tools.
  const std::string calls =
      file_text(p.code == "claude-code" ? agent_dir / "calls.jsonl" : agent_dir / "runs" / "1" / "calls.jsonl");
  for (const char* part : {"Linux", "src/main.txt:2:beta", "exit_code: 0\\n# Demo\\nxin chào"}) {
    EXPECT_NE(calls.find(part), std::string::npos) << part << " in " << calls;
  }
  auto usage = market.wait_for("frames", "type=session.usage&dir=in", 1, 20s);
  EXPECT_EQ(usage[0]["frame"]["payload"]["sessionId"], session_id);
  EXPECT_EQ(usage[0]["frame"]["payload"]["inputTokens"], 5);
  auto seen = market.wait_for("frames", "type=session.turn_seen&dir=in", 1, 20s);
  EXPECT_EQ(seen[0]["frame"]["payload"]["turnId"], turn1);

  // The buyer leaves and starts the order again (its workspace opened again, its app restarted): it joins the
  // order's session again, which the seller's app goes on serving with its one agent.
  ASSERT_TRUE(buyer->call("buyer_leave").ok);
  seller.until("seller-session", "status", [](const Json& s) { return s["state"] == "buyer-disconnected"; });
  auto again = buyer->call("buyer_start", {{"orderId", "o-1"}, {"root", project.string()}, {"policy", policy}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.result["sessionId"], session_id);
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; });
  seller.until("seller-session", "status", [](const Json& s) { return s["state"] == "connected"; });
  EXPECT_EQ(market.requests("/api/v1/orders/o-1/sessions").size(), 1u);
  EXPECT_EQ(seller.live_sessions(), Json::array({session_id}));
  EXPECT_EQ(seller.work_folders(), std::vector<std::string>{session_id});

  // Second turn: the buyer's command result never reaches the seller, because the relay drops the seller while it
  // is on its way. Both sides come back, the seller asks again, the buyer answers from what it already ran.
  relay.poll();
  std::optional<int> seller_conn, buyer_conn;  // the relay names a session by its path
  for (const auto& r : relay.history()) {
    if (r["event"] != "joined" || r["session"] != "/" + session_id) continue;
    (json::str(r, "ticket").starts_with("seller-") ? seller_conn : buyer_conn) = r["conn"].get<int>();
  }
  ASSERT_TRUE(seller_conn && buyer_conn);
  const std::size_t before_drop = buyer.seen.size();
  ASSERT_TRUE(buyer->call("buyer_send", {{"text", "Thêm dấu chấm than"}}).ok);
  const Json second_question = buyer.until("buyer-session", "approval");
  relay.command({{"op", "hold"}, {"session", "/" + session_id}, {"on", true}});
  while (relay.wait_for([](const Json&) { return true; }, 0ms)) {
  }
  ASSERT_TRUE(buyer->call("buyer_approval", {{"callId", second_question["callId"]}, {"choice", "Allow"}}).ok);
  ASSERT_TRUE(relay.wait_for([&](const Json& r) { return r["event"] == "frame" && r["conn"] == *buyer_conn; }))
      << "the result left the buyer";
  relay.command({{"op", "hold"}, {"session", "/" + session_id}, {"on", false}});
  relay.command({{"op", "drop"}, {"conn", *seller_conn}});
  seller.until("seller-session", "status", [](const Json& s) { return s["state"] == "buyer-disconnected"; });
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "reconnecting"; });
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; });
  buyer.until("buyer-session", "event", [](const Json& e) { return e["kind"] == "turn_completed"; });
  EXPECT_EQ(finished_tools(buyer.seen, before_drop), (std::vector<std::string>{"run_command:done", "edit_file:done"}));
  EXPECT_EQ(file_text(project / "ran.log"), "ran\n") << "the command ran exactly once";
  EXPECT_EQ(file_text(project / "README.md"), "# Demo\nxin chào!\n") << "the edit ran exactly once";
  EXPECT_EQ(count_events(buyer.seen, "assistant_text", "Lần hai"), 1);
  EXPECT_TRUE(relay.wait_for([&](const Json& r) {
    return r["event"] == "joined" && r["session"] == "/" + session_id &&
           json::str(r, "ticket").starts_with("seller-") && r["conn"] != *seller_conn;
  })) << "the seller came back with a fresh ticket";
  market.wait_for("frames", "type=session.usage&dir=in", 2, 20s);

  // The journal holds each prompt and answer once.
  auto history = buyer->call("history_get", {{"orderId", "o-1"}});
  ASSERT_TRUE(history.ok) << history.error;
  std::map<std::string, int> kinds;
  int answers_lan_hai = 0;
  for (const auto& r : history.result) {
    kinds[r["kind"]]++;
    answers_lan_hai += r["kind"] == "assistant" && r["data"].dump().find("Lần hai") != std::string::npos;
  }
  EXPECT_EQ(kinds["prompt"], 2) << history.result;
  EXPECT_EQ(answers_lan_hai, 1) << history.result;

  // A checkpoint undoes the agent's work.
  auto checkpoints = buyer->call("buyer_checkpoints");
  ASSERT_TRUE(checkpoints.ok) << checkpoints.error;
  ASSERT_FALSE(checkpoints.result.empty());
  const Json baseline = checkpoints.result.back();
  EXPECT_NE(json::str(baseline, "label").find("Baseline"), std::string::npos) << checkpoints.result;
  auto restored = buyer->call("buyer_restore", {{"commit", baseline["id"]}});
  ASSERT_TRUE(restored.ok) << restored.error;
  EXPECT_EQ(file_text(project / "README.md"), "# Demo\nhello world\n");

  // The buyer ends the order: the seller's agent is stopped and its work folder removed.
  ASSERT_TRUE(buyer->call("buyer_end", {{"orderId", "o-1"}}).ok);
  EXPECT_EQ(seller.until("seller-session", "ended"), (Json{{"sessionId", session_id}, {"reason", "order-ended"}}));
  EXPECT_EQ(market.get("frames?type=session.terminate&dir=out").size(), 1u);
  int started_sessions = 0;
  for (const auto& e : seller.seen) started_sessions += e["payload"]["kind"] == "started";
  EXPECT_EQ(started_sessions, 1) << "the seller's app started one session for the order";
  EXPECT_EQ(seller.live_sessions(), Json::array());
  EXPECT_FALSE(fs::exists(seller.data() / "sessions" / session_id));
  EXPECT_TRUE(testing::eventually([&] { return testing::processes_naming(session_id) == 0; }))
      << "the agent and its bridge are gone";
  EXPECT_TRUE(buyer->call("buyer_current").result.is_null());
  // What the page is fed in its tests is what the seller's app emitted (one provider is enough: the events do not
  // depend on it).
  if (p.code == "claude-code") testing::check_native_events(seller.seen);

  // Second session: the agent reaches for a tool outside the workspace; both sides end with the security reason.
  set_scenario(p.second_session);
  market.post("sessions", Json{{"order", {{"orderId", "o-2"}, {"orderNo", "PK-2"}, {"providerCode", p.code}}}});
  auto second = buyer->call("buyer_start", {{"orderId", "o-2"}, {"root", project.string()}, {"policy", policy}});
  ASSERT_TRUE(second.ok) << second.error;
  const std::string second_id = second.result["sessionId"];
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; });
  ASSERT_TRUE(buyer->call("buyer_send", {{"text", "Liệt kê tệp"}}).ok);
  EXPECT_EQ(buyer.until("buyer-session", "notice"),
            (Json{{"type", "notice"},
                  {"level", "error"},
                  {"message", "Phiên bị dừng vì CLI cố dùng công cụ không được phép."}}))
      << "the seller's log:\n"
      << seller->stderr_text();
  EXPECT_EQ(seller.until("seller-session", "ended"),
            (Json{{"sessionId", second_id}, {"reason", "security:" + p.forbidden}}));
  // The report reaches the marketplace on its own connection, after the page has heard of the end; once it is
  // there, the marketplace has closed the session too.
  EXPECT_TRUE(testing::eventually([&] {
    for (const auto& f : market.get("frames?type=session.event&dir=in")) {
      if (f["frame"]["payload"]["sessionId"] == second_id &&
          f["frame"]["payload"]["data"] == Json{{"reason", "security:forbidden-tool"}, {"tool", p.forbidden}})
        return true;
    }
    return false;
  })) << "the security reason reached the marketplace";
  // The buyer's side waits at the relay for a seller that will not come back: the marketplace tells it that the
  // session is over, with the seller's reason, and the page ends it from there.
  std::optional<Json> terminate;
  while (auto e = buyer->wait_event("server-event", 60s)) {
    if ((*e)["type"] == "session.terminate") {
      terminate = (*e)["payload"];
      break;
    }
  }
  ASSERT_TRUE(terminate.has_value()) << "the buyer heard of the end";
  EXPECT_EQ(*terminate, (Json{{"orderId", "o-2"}, {"sessionId", second_id}, {"reason", "security:forbidden-tool"}}));
  // The marketplace closes the session; the relay lets the buyer go and its next ticket is refused.
  relay.command({{"op", "drop_session"}, {"session", "/" + second_id}});
  EXPECT_EQ(buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "closed"; }),
            (Json{{"state", "closed"}, {"reason", "Phiên đã kết thúc."}}));
  EXPECT_FALSE(fs::exists(seller.data() / "sessions" / second_id));
  EXPECT_TRUE(testing::eventually([&] { return testing::processes_naming(second_id) == 0; }));
  ASSERT_TRUE(buyer->call("buyer_leave").ok);

  EXPECT_EQ(buyer->finish(), 0);
  EXPECT_EQ(seller->finish(), 0);
}

std::string provider_name(const ::testing::TestParamInfo<Provider (*)()>& param) {
  return param.index == 0 ? "Claude" : "Codex";
}

INSTANTIATE_TEST_SUITE_P(Providers, TwoAppRoad, ::testing::Values(&claude, &codex), provider_name);

}  // namespace
}  // namespace pelko::seller
