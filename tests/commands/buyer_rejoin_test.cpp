// Joining an order's session again, after leaving the workspace or restarting the app: the seller sends again
// every call it has no answer for, and each is answered without running its tool a second time. The buyer is the
// headless app against the fake marketplace and the test relay; the seller is scripted in this process.
#include <signal.h>

#include "commands/buyer_session_fixture.hpp"
#include "workspace/answered_calls.hpp"

namespace pelko::commands {
namespace {

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BuyerRejoinTest : public BuyerSessionTest {
 protected:
  std::string session_id;

  void start(const std::string& order_id) {
    define_order(order_id);
    auto started = app->call("buyer_start", start_args(order_id));
    ASSERT_TRUE(started.ok) << started.error;
    session_id = started.result["sessionId"];
    start_seller(session_id);
    ASSERT_EQ(from_buyer()["type"], "hello");
  }

  // Starts the order again and expects the same session; returns the seller's messages up to the buyer's hello
  // (answers that left the old connection just before it closed may come first), the hello last.
  std::vector<Json> join_again(const std::string& order_id) {
    auto again = app->call("buyer_start", start_args(order_id));
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.result["sessionId"], session_id);
    std::vector<Json> seen;
    for (;;) {
      Json message = from_buyer();
      seen.push_back(message);
      if (message.is_null() || message["type"] == "hello") break;
    }
    return seen;
  }

  void restart_app(bool killed) {
    if (killed) {
      app.reset();  // SIGKILL
    } else {
      ASSERT_EQ(app->finish(), 0);
    }
    app = std::make_unique<testing::Headless>(app_env());
    ASSERT_TRUE(app->call("auth_state").ok);
  }

  // A command run with the user's Allow: its answer.
  Json allowed_command(const std::string& id, const std::string& command) {
    seller->outgoing.send(
        Json{{"type", "tool_call"}, {"callId", id}, {"tool", "run_command"}, {"args", {{"command", command}}}});
    EXPECT_EQ(session_event("approval")["callId"], id);
    EXPECT_TRUE(app->call("buyer_approval", Json{{"callId", id}, {"choice", "Allow"}}).ok);
    Json result = from_buyer();
    EXPECT_EQ(result["callId"], id) << result;
    return result;
  }

  // Waits for a command's output line.
  bool output_seen(const std::string& id, const std::string& line) {
    for (;;) {
      Json output = session_event("command_output");
      if (output.is_null()) return false;
      if (output["callId"] != id) continue;
      if (output["line"] == line) return true;
      for (const auto& l : output.value("lines", Json::array()))
        if (l == line) return true;
    }
  }
};

// A call answered before the buyer goes away gets the same answer when the seller sends it again, whether the buyer
// left the workspace or restarted the app: the edit is not applied a second time (which would fail, its old text
// gone) and the command neither asks again nor runs again. The session's own conversation is not sent back to it
// as a handoff.
TEST_F(BuyerRejoinTest, CallsAnsweredBeforeGoingAwayAreAnsweredAgainNotRun) {
  start("ord-j");
  ASSERT_TRUE(app->call("buyer_send", Json{{"text", "Sửa README"}}).ok);
  ASSERT_EQ(from_buyer()["type"], "user_turn");
  const Json edit = {{"path", "README.md"}, {"old_string", "hello world"}, {"new_string", "xin chào"}};
  Json edited = call_tool("e1", "edit_file", edit);
  ASSERT_EQ(edited["ok"], true) << edited;
  Json ran = allowed_command("c1", "echo ran >> ran.log");
  ASSERT_EQ(ran["ok"], true) << ran;

  struct Way {
    std::string name;
    std::function<void()> go_away;
  };
  const std::vector<Way> ways = {
      {"leave", [&] { ASSERT_TRUE(app->call("buyer_leave").ok); }},
      {"restart", [&] { restart_app(false); }},
  };
  for (const auto& way : ways) {
    way.go_away();
    auto seen = join_again("ord-j");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (Json{{"type", "hello"}, {"os", "Linux"}, {"handoff", nullptr}})) << way.name;
    seller->outgoing.send(Json{{"type", "tool_call"}, {"callId", "e1"}, {"tool", "edit_file"}, {"args", edit}});
    EXPECT_EQ(from_buyer(), edited) << way.name;
    seller->outgoing.send(Json{{"type", "tool_call"},
                               {"callId", "c1"},
                               {"tool", "run_command"},
                               {"args", {{"command", "echo ran >> ran.log"}}}});
    EXPECT_EQ(from_buyer(), ran) << way.name;
  }
  EXPECT_EQ(file_text(project / "README.md"), "# Demo\nxin chào\n");
  EXPECT_EQ(file_text(project / "ran.log"), "ran\n");
  // A new call after all that runs as usual.
  Json read = call_tool("r1", "read_file", Json{{"path", "ran.log"}});
  EXPECT_EQ(read["ok"], true) << read;
}

// What was going on when the buyer left: the running command is stopped and answered so (the same answer when the
// seller sends it again), and the question that waited is not answered Deny: after the join it is asked again and
// its command runs once.
TEST_F(BuyerRejoinTest, ACallInFlightAtALeaveIsAnsweredHonestlyAndAQuestionIsAskedAgain) {
  start("ord-f");
  const Json long_run = {{"command", "echo ran >> ran.log; echo started; exec sleep 30"}};
  const Json asked = {{"command", "echo asked >> asked.log"}};
  seller->outgoing.send(Json{{"type", "tool_call"}, {"callId", "c1"}, {"tool", "run_command"}, {"args", long_run}});
  ASSERT_EQ(session_event("approval")["callId"], "c1");
  ASSERT_TRUE(app->call("buyer_approval", Json{{"callId", "c1"}, {"choice", "Allow"}}).ok);
  ASSERT_TRUE(output_seen("c1", "started"));
  seller->outgoing.send(Json{{"type", "tool_call"}, {"callId", "q1"}, {"tool", "run_command"}, {"args", asked}});
  ASSERT_EQ(session_event("approval")["callId"], "q1");

  ASSERT_TRUE(app->call("buyer_leave").ok);
  auto seen = join_again("ord-f");
  Json stopped;
  for (const auto& message : seen) {
    if (message["type"] != "tool_result") continue;
    EXPECT_EQ(message["callId"], "c1") << "the question must not be answered: " << message;
    stopped = message;
  }

  seller->outgoing.send(Json{{"type", "tool_call"}, {"callId", "c1"}, {"tool", "run_command"}, {"args", long_run}});
  Json again = from_buyer();
  EXPECT_EQ(again["callId"], "c1");
  EXPECT_EQ(again["ok"], false);
  const std::string content = again["content"];
  EXPECT_EQ(content.rfind(std::string(workspace::kStoppedByLeave) + "\nexit_code: ", 0), 0u) << content;
  EXPECT_NE(content.find("started"), std::string::npos) << content;
  if (!stopped.is_null()) {
    EXPECT_EQ(stopped, again);
  }

  seller->outgoing.send(Json{{"type", "tool_call"}, {"callId", "q1"}, {"tool", "run_command"}, {"args", asked}});
  ASSERT_EQ(session_event("approval")["callId"], "q1");
  ASSERT_TRUE(app->call("buyer_approval", Json{{"callId", "q1"}, {"choice", "Allow"}}).ok);
  Json answered = from_buyer();
  EXPECT_EQ(answered["callId"], "q1");
  EXPECT_EQ(answered["ok"], true) << answered;
  EXPECT_EQ(file_text(project / "ran.log"), "ran\n");
  EXPECT_EQ(file_text(project / "asked.log"), "asked\n");
}

// The app killed while a command runs: after the restart the command is not run again, and the agent is told that
// it was cut off and may have done part of its work.
TEST_F(BuyerRejoinTest, ACommandCutOffByTheAppsEndIsNotRunAgain) {
  start("ord-k");
  const Json long_run = {{"command", "echo ran >> ran.log; echo started; exec sleep 30"}};
  seller->outgoing.send(Json{{"type", "tool_call"}, {"callId", "c1"}, {"tool", "run_command"}, {"args", long_run}});
  ASSERT_EQ(session_event("approval")["callId"], "c1");
  ASSERT_TRUE(app->call("buyer_approval", Json{{"callId", "c1"}, {"choice", "Allow"}}).ok);
  ASSERT_TRUE(output_seen("c1", "started"));

  restart_app(true);
  auto seen = join_again("ord-k");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()["type"], "hello");
  seller->outgoing.send(Json{{"type", "tool_call"}, {"callId", "c1"}, {"tool", "run_command"}, {"args", long_run}});
  EXPECT_EQ(from_buyer(), (Json{{"type", "tool_result"},
                                {"callId", "c1"},
                                {"ok", false},
                                {"content", std::string(workspace::kCutByAppClose)}}));
  EXPECT_EQ(file_text(project / "ran.log"), "ran\n");
}

}  // namespace
}  // namespace pelko::commands
