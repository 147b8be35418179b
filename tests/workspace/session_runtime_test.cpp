#include "workspace/session_runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "files/text_codec.hpp"
#include "support/unicode.hpp"
#include "workspace/session_fixture.hpp"
#include "workspace/session_start.hpp"

namespace pelko::workspace {
namespace {

using namespace std::chrono_literals;
using noise::RelayEvent;

class SessionRuntimeTest : public testing::SessionSandbox {
 protected:
  runtime::Sender<RelayEvent> relay;

  void run_task(std::optional<std::string> handoff = std::nullopt, ApprovalMode mode = ApprovalMode::Auto) {
    start_session(mode);
    auto [tx, rx] = runtime::queue<RelayEvent>();
    relay = std::move(tx);
    spawn_session_task(rt.executor(), std::move(handoff), std::move(rx), session);
  }
  void message(Json value) { relay.send(RelayEvent{RelayEvent::Message{std::move(value)}}); }
  void event(Json ev) { message(Json{{"type", "event"}, {"event", std::move(ev)}}); }
  void tool_call(const std::string& id, const std::string& tool, Json args) {
    message(Json{{"type", "tool_call"}, {"callId", id}, {"tool", tool}, {"args", std::move(args)}});
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& s : app->of_kind("status")) out.push_back(s["state"]);
    return out;
  }
};

TEST_F(SessionRuntimeTest, StatusFollowsTheChannelAndOnlyTheFirstHelloCarriesTheHandoff) {
  run_task("what happened before");
  EXPECT_EQ(session->status(), (Json{{"state", "connecting"}}));
  relay.send(RelayEvent{RelayEvent::Secure{}});
  EXPECT_EQ(next_to_seller(), (Json{{"type", "hello"}, {"os", "Linux"}, {"handoff", "what happened before"}}));
  const Json ready = {{"type", "ready"}, {"provider", "claude"}, {"version", "1"}};
  message(ready);
  relay.send(RelayEvent{RelayEvent::Reconnecting{}});
  relay.send(RelayEvent{RelayEvent::Secure{}});
  EXPECT_EQ(next_to_seller(), (Json{{"type", "hello"}, {"os", "Linux"}, {"handoff", nullptr}}));
  message(Json{{"type", "notice"}, {"level", "error"}, {"message", "m"}});
  relay.send(RelayEvent{RelayEvent::Closed{"bye"}});
  ASSERT_TRUE(app->wait_kind("status", 5));
  EXPECT_EQ(states(), (std::vector<std::string>{"secure", "ready", "reconnecting", "secure", "closed"}));
  EXPECT_EQ(app->of_kind("status")[1], (Json{{"state", "ready"}, {"info", ready}}));
  EXPECT_EQ(session->status(), (Json{{"state", "closed"}, {"reason", "bye"}}));
  EXPECT_EQ(app->of_kind("notice").at(0), (Json{{"type", "notice"}, {"level", "error"}, {"message", "m"}}));
}

TEST_F(SessionRuntimeTest, ToolCallsRunOnceAndAnswerFromTheCache) {
  run_task();
  tool_call("w1", "write_file", Json{{"path", "a.txt"}, {"content", "hello"}, {"expected_sha256", ""}});
  Json first = next_to_seller();
  EXPECT_EQ(first["callId"], "w1");
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(get("a.txt"), "hello");
  put("a.txt", "changed by the user");
  tool_call("w1", "write_file", Json{{"path", "a.txt"}, {"content", "hello"}, {"expected_sha256", ""}});
  EXPECT_EQ(next_to_seller(), first);
  EXPECT_EQ(get("a.txt"), "changed by the user");

  auto tools = app->of_kind("tool");
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0], (Json{{"callId", "w1"},
                            {"tool", "write_file"},
                            {"status", "running"},
                            {"args", {{"path", "a.txt"}, {"bytes", 5}}}}));
  EXPECT_EQ(tools[1]["status"], "done");
  EXPECT_EQ(tools[1]["touched"], Json::array({"a.txt"}));
  EXPECT_EQ(app->of_kind("files"), (std::vector<Json>{Json{{"touched", {"a.txt"}}}}));
  const auto checkpoints = app->of_kind("checkpoint");
  ASSERT_EQ(checkpoints.size(), 1u);
  // The file record names the turn's checkpoint, which a later diff of its tool card is taken against.
  EXPECT_EQ(
      journal_of_kind("file"),
      (std::vector<Json>{Json{{"checkpoint", checkpoints[0]["id"]}, {"paths", {"a.txt"}}, {"tool", "write_file"}}}));

  tool_call("u1", "format_disk", Json::object());
  Json unknown = next_to_seller();
  EXPECT_EQ(unknown,
            (Json{{"type", "tool_result"}, {"callId", "u1"}, {"ok", false}, {"content", "UNKNOWN_TOOL: format_disk"}}));
  auto last = app->of_kind("tool").back();
  EXPECT_EQ(last["status"], "failed");
  EXPECT_EQ(last["summary"], "UNKNOWN_TOOL: format_disk");
}

TEST(ToolCallsCache, ForgetsTheOldestAnswersPastItsCountAndBytes) {
  ToolCalls calls;
  for (std::size_t i = 0; i < ToolCalls::kMaxKept + 10; ++i) calls.remember("c" + std::to_string(i), true, "x");
  EXPECT_EQ(calls.done.size(), ToolCalls::kMaxKept);
  EXPECT_FALSE(calls.done.contains("c9"));
  EXPECT_TRUE(calls.done.contains("c10"));

  ToolCalls big;
  const std::string quarter(ToolCalls::kMaxKeptBytes / 4, 'y');
  for (int i = 0; i < 5; ++i) big.remember("b" + std::to_string(i), false, quarter);
  EXPECT_EQ(big.done.size(), 3u);
  EXPECT_FALSE(big.done.contains("b1"));
  EXPECT_EQ(big.done.at("b4"), std::make_pair(false, quarter));
  // An answer given again replaces the kept one without counting twice.
  big.remember("b4", true, "short");
  big.remember("b5", true, quarter);
  EXPECT_TRUE(big.done.contains("b2"));
  EXPECT_EQ(big.done.at("b4").second, "short");
}

TEST_F(SessionRuntimeTest, StreamedTextKeepsItsOrderAndTurnsAreJournaled) {
  run_task();
  for (int i = 0; i < 200; ++i) event(Json{{"kind", "text_delta"}, {"text", std::to_string(i) + " "}});
  event(Json{{"kind", "turn_failed"}});
  event(Json{{"kind", "text_delta"}, {"text", " \n "}});
  event(Json{{"kind", "turn_failed"}});
  event(Json{{"kind", "assistant_text"}, {"text", "done"}});
  ASSERT_TRUE(app->wait_kind("event", 204));
  auto events = app->of_kind("event");
  std::string streamed, expected;
  for (int i = 0; i < 200; ++i) {
    streamed += events[i]["text"].get<std::string>();
    expected += std::to_string(i) + " ";
  }
  EXPECT_EQ(streamed, expected);
  EXPECT_EQ(journal_of_kind("assistant_partial"), (std::vector<Json>{Json{{"text", expected}}}));
  EXPECT_EQ(journal_of_kind("assistant"), (std::vector<Json>{Json{{"text", "done"}}}));
}

TEST(PartialAnswer, KeepsTheLast8000BytesOnACharacterBoundary) {
  std::string buffer;
  append_partial(buffer, std::string(7999, 'a'));
  append_partial(buffer, "é");  // 8001 bytes: the first 'a' goes
  EXPECT_EQ(buffer.size(), 8000u);
  buffer = "é";
  append_partial(buffer, std::string(7999, 'a'));  // 8001 bytes: the cut lands inside the é, which goes whole
  EXPECT_EQ(buffer, std::string(7999, 'a'));
  buffer.clear();
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "€";
  append_partial(buffer, wide);
  EXPECT_EQ(buffer.size(), 7998u);
}

TEST_F(SessionRuntimeTest, CompletedTurnIsReportedAfterTheDelayWithItsCounts) {
  run_task();
  auto [frames_tx, frames_rx] = runtime::queue<Json>();
  session->gateway_frames = [tx = frames_tx]() -> std::optional<runtime::Sender<Json>> { return tx; };
  session->turn_report_delay = 200ms;
  event(Json{{"kind", "text_delta"}, {"text", "héllo"}});
  event(Json{{"kind", "assistant_text"}, {"text", "abc"}});
  tool_call("r1", "read_file", Json{{"path", "none.txt"}});
  next_to_seller();
  const auto t0 = std::chrono::steady_clock::now();
  event(Json{{"kind", "turn_completed"}, {"turn_id", "t-1"}, {"usage", {{"in", 1}}}});
  auto frame = frames_rx.recv_blocking_for(20s);
  ASSERT_TRUE(frame);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
  const std::size_t args_chars = json::dump(Json{{"path", "none.txt"}}).size();
  EXPECT_EQ((*frame)["type"], "session.turn_seen");
  EXPECT_EQ((*frame)["payload"],
            (Json{{"sessionId", "session-1"}, {"turnId", "t-1"}, {"outputChars", 5 + args_chars}}));
  EXPECT_EQ(journal_of_kind("usage").at(0),
            (Json{{"kind", "turn_completed"}, {"turn_id", "t-1"}, {"usage", {{"in", 1}}}}));

  // Without a turn id nothing is sent, and the counts start again from zero.
  event(Json{{"kind", "text_delta"}, {"text", "xy"}});
  event(Json{{"kind", "turn_completed"}});
  event(Json{{"kind", "turn_completed"}, {"turnId", "t-2"}});
  frame = frames_rx.recv_blocking_for(20s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["payload"]["turnId"], "t-2");
  EXPECT_EQ((*frame)["payload"]["outputChars"], 0);
}

TEST_F(SessionRuntimeTest, ShutdownDeniesQuestionsClosesAndRefusesLaterCalls) {
  run_task(std::nullopt, ApprovalMode::Ask);
  event(Json{{"kind", "text_delta"}, {"text", "half an answer"}});
  tool_call("c1", "run_command", Json{{"command", "touch made.txt"}});
  ASSERT_TRUE(app->wait_kind("approval"));
  put("user.txt", "changed while the session ran");
  run(shutdown(session));
  EXPECT_EQ(next_to_seller(), (Json{{"type", "tool_result"},
                                    {"callId", "c1"},
                                    {"ok", false},
                                    {"content", "DENIED_BY_USER: the user declined this command"}}));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(journal_of_kind("assistant_partial"), (std::vector<Json>{Json{{"text", "half an answer"}}}));
  EXPECT_EQ(shadow(session->checkpoints, {"log", "--format=%s"}), "Kết thúc phiên\nBaseline 1\n");

  tool_call("w2", "write_file", Json{{"path", "late.txt"}, {"content", "x"}, {"expected_sha256", ""}});
  EXPECT_EQ(next_to_seller()["content"], kSessionEnded);
  EXPECT_FALSE(std::filesystem::exists(root / "late.txt"));
  EXPECT_FALSE(std::filesystem::exists(root / "made.txt"));
}

// The buyer leaves while the order goes on: the waiting question is withdrawn, not answered Deny, and a call that
// comes while leaving is neither run nor answered (the seller sends both again at the next join); what was answered
// is kept for that join.
TEST_F(SessionRuntimeTest, ALeaveWithdrawsQuestionsAndLeavesLaterCallsToTheSeller) {
  run_task(std::nullopt, ApprovalMode::Ask);
  session->left_sessions = std::make_shared<LeftSessions>();
  tool_call("w1", "write_file", Json{{"path", "a.txt"}, {"content", "one"}, {"expected_sha256", ""}});
  const Json written = next_to_seller();
  ASSERT_EQ(written["ok"], true) << written;
  tool_call("c1", "run_command", Json{{"command", "touch made.txt"}});
  ASSERT_TRUE(app->wait_kind("approval"));
  run(shutdown(session, Closing::Leave));
  EXPECT_EQ(closes, 1);
  run(handle_tool_call(session, Json{{"type", "tool_call"},
                                     {"callId", "w2"},
                                     {"tool", "write_file"},
                                     {"args", {{"path", "late.txt"}, {"content", "x"}, {"expected_sha256", ""}}}}));
  EXPECT_FALSE(to_seller.try_recv().has_value()) << "nothing is answered for the question or the late call";
  EXPECT_FALSE(std::filesystem::exists(root / "late.txt"));
  EXPECT_FALSE(std::filesystem::exists(root / "made.txt"));

  auto kept = session->left_sessions->find("session-1");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(
      kept->done,
      (std::map<std::string, std::pair<bool, std::string>>{{"w1", {true, written["content"].get<std::string>()}}}));
  EXPECT_TRUE(kept->running.empty());
}

TEST(LeftSessionsMemory, KeepsTheSessionsLeftLastWithinTheBytesOfOne) {
  LeftSessions left;
  const auto calls = [](std::size_t bytes) {
    ToolCalls c;
    c.remember("c", true, std::string(bytes, 'x'));
    return c;
  };
  for (int i = 0; i < 6; ++i) left.keep("s" + std::to_string(i), calls(10));
  EXPECT_FALSE(left.find("s1").has_value());
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(left.find("s" + std::to_string(i)).has_value()) << i;
  // Left again: the newer answers replace the kept ones, and the session counts as left last.
  ToolCalls again = calls(10);
  again.remember("d", false, "later");
  left.keep("s2", again);
  left.keep("s6", calls(10));
  EXPECT_TRUE(left.find("s2").has_value());
  EXPECT_FALSE(left.find("s3").has_value());
  EXPECT_EQ(left.find("s2")->done.at("d"), std::make_pair(false, std::string("later")));
  // The bytes of one session's answers at most, the one left last always kept.
  const std::size_t half = ToolCalls::kMaxKeptBytes / 2;
  left.keep("big1", calls(half));
  EXPECT_TRUE(left.find("s6").has_value()) << "within the bound";
  left.keep("big2", calls(half));
  EXPECT_FALSE(left.find("big1").has_value());
  EXPECT_FALSE(left.find("s6").has_value());
  EXPECT_TRUE(left.find("big2").has_value());
}

// What a restart reads back: the calls of the one session (in each of its blocks), the recorded answer, and an
// honest answer for a call that began and was never answered. An answer is journaled whole up to its bound and
// shortened in its middle past it.
TEST_F(SessionRuntimeTest, JournaledCallsAreReadBackForTheirSession) {
  const auto open = [](const std::string& id) {
    journal::append("order-1", "session", Json{{"sessionId", id}, {"root", "/p"}});
  };
  const std::string bound(8000, 'a');
  const std::string past = std::string(2000, 'h') + "middle" + std::string(6000, 't');
  open("session-1");
  journal_call_started("order-1", "w1", "write_file");
  journal_call_answered("order-1", "w1", true, "created a.txt");
  journal_call_started("order-1", "c1", "run_command");
  open("other");
  journal_call_started("order-1", "x1", "run_command");
  journal_call_answered("order-1", "x1", true, "not ours");
  open("session-1");
  journal_call_started("order-1", "c2", "run_command");
  journal_call_answered("order-1", "c2", false, bound);
  journal_call_started("order-1", "c3", "run_command");
  journal_call_answered("order-1", "c3", false, past);

  const auto calls = journaled_calls("order-1", "session-1");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].call_id, "w1");
  EXPECT_TRUE(calls[0].ok);
  EXPECT_EQ(calls[0].content, "created a.txt");
  EXPECT_EQ(calls[1].call_id, "c1");
  EXPECT_FALSE(calls[1].ok);
  EXPECT_EQ(calls[1].content, kCutByAppClose);
  EXPECT_EQ(calls[2].content, bound);
  EXPECT_EQ(calls[3].content, std::string(2000, 'h') + "\n… (output truncated) …\n" + std::string(6000, 't'));
  EXPECT_TRUE(journaled_calls("order-1", "none").empty());
}

}  // namespace
}  // namespace pelko::workspace
