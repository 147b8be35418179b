// Opening a rented session: every refusal in the order the checks run, a live session replaced (and shut down
// first), a machine without git; the approval mode and an interrupt while the session runs.
#include <unistd.h>

#include <thread>

#include "api/credentials.hpp"
#include "commands/buyer_session_fixture.hpp"
#include "helpers/identity.hpp"
#include "helpers/native_examples.hpp"

namespace pelko::commands {
namespace {

// The app's credential store entries, read and changed from the test process (same profile, same store).
class StoredCredential {
 public:
  StoredCredential(const std::string& profile, std::string name)
      : profile_("PELKO_PROFILE", profile), name_(std::move(name)), value_(api::credential_get(name_)) {}
  ~StoredCredential() { restore(); }
  bool present() const { return value_.has_value(); }
  void remove() { api::credential_delete(name_); }
  void restore() {
    if (value_) (void)api::credential_set(name_, *value_);
  }

 private:
  testing::ScopedEnv profile_;
  std::string name_;
  std::optional<std::string> value_;
};

// The session's connections the relay has seen join and not yet leave.
int open_on_relay(testing::FakeRelay& relay, const std::string& session_id) {
  relay.poll();
  int open = 0;
  for (const auto& report : relay.history()) {
    if (json::str(report, "session") != "/" + session_id) continue;
    if (json::str(report, "event") == "joined") ++open;
    if (json::str(report, "event") == "left") --open;
  }
  return open;
}

// Waits until every relay connection of the session has left again; a channel closed before it ever reached the
// relay counts as closed too.
bool closed_on_relay(testing::FakeRelay& relay, const std::string& session_id) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (open_on_relay(relay, session_id) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(BuyerSessionTest, StartRefusesInTheOrderOfItsChecks) {
  define_order("bad-seller-key", Json{{"sellerKxPub", "AAAA"}});
  define_order("ord-ok");
  market.script(Json{{"method", "POST"},
                     {"path", "/api/v1/orders/busy/sessions"},
                     {"times", -1},
                     {"status", 409},
                     {"body", {{"code", "CONFLICT"}, {"detail", "Đơn hàng đang có phiên khác."}}}});
  StoredCredential device(profile, "device-id");
  StoredCredential server_key(profile, "server-descriptor-key");
  ASSERT_TRUE(device.present());
  ASSERT_TRUE(server_key.present());

  struct Case {
    std::string name;
    std::string order;
    std::string root;  // empty: the project
    std::function<void()> before;
    std::string error;
  };
  const std::string missing = (home.path() / "missing").string();
  const std::vector<Case> cases = {
      {"whole disk", "ord-ok", "/", {}, "Không thể chọn cả ổ đĩa làm workspace."},
      {"missing folder", "ord-ok", missing, {}, "No such file or directory"},
      {"a file", "ord-ok", (project / "README.md").string(), {}, "Thư mục không tồn tại."},
      // The folder is checked before the device id, the device id before the server is asked.
      {"folder before device", "ord-ok", missing, [&] { device.remove(); }, "No such file or directory"},
      {"device not registered", "busy", "", [&] { device.remove(); }, "Thiết bị chưa được đăng ký."},
      {"server refuses", "busy", "", [&] { device.restore(); }, "Đơn hàng đang có phiên khác."},
      // The server key is read only once a descriptor has come.
      {"server before server key", "busy", "", [&] { server_key.remove(); }, "Đơn hàng đang có phiên khác."},
      {"no descriptor", "unknown", "", {}, "descriptor"},
      {"server key missing", "ord-ok", "", {}, "server key missing – please re-login"},
      {"seller key not decodable", "bad-seller-key", "", [&] { server_key.restore(); }, "invalid key length"},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    Json args = start_args(c.order);
    if (!c.root.empty()) args["root"] = c.root;
    auto refused = app->call("buyer_start", args);
    EXPECT_FALSE(refused.ok) << c.name;
    EXPECT_EQ(refused.error, c.error) << c.name;
    EXPECT_TRUE(app->call("buyer_current").result.is_null()) << c.name;
  }
  EXPECT_EQ(market.requests("/api/v1/orders/busy/sessions").size(), 2u) << "no request without a device id";
  EXPECT_TRUE(journal_kinds("bad-seller-key").empty()) << "a failed start journals nothing";

  // The baseline made before the seller's key was read stays; the next session on the folder finds it, also when
  // the folder is named through a link (the root is reported as given, the folder used is the real one).
  const fs::path link = home.path() / "link";
  fs::create_directory_symlink(project, link);
  Json args = start_args("ord-ok");
  args["root"] = link.string();
  auto started = app->call("buyer_start", args);
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.result["root"], link.string());
  EXPECT_EQ(app->call("buyer_status").result, (Json{{"mode", "Ask"}, {"state", "connecting"}}));
  std::vector<std::string> labels;
  for (auto& c : app->call("buyer_checkpoints").result) labels.push_back(c["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Baseline A-bad-seller-key"}));
}

// One session per order: leaving the workspace or restarting the app joins the order's session again (the
// seller's channel stays and handshakes anew) rather than opening a second one; a session the marketplace no
// longer admits is replaced by a new one.
TEST_F(BuyerSessionTest, StartingTheSameOrderAgainJoinsItsSession) {
  define_order("ord-r");
  auto first = app->call("buyer_start", start_args("ord-r"));
  ASSERT_TRUE(first.ok) << first.error;
  const std::string id = first.result["sessionId"];
  start_seller(id);
  ASSERT_EQ(from_buyer()["type"], "hello");

  ASSERT_TRUE(app->call("buyer_leave").ok);
  ASSERT_TRUE(relay.wait_event("left", id).has_value());
  auto again = app->call("buyer_start", start_args("ord-r"));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.result["sessionId"], id);
  EXPECT_EQ(from_buyer()["type"], "hello") << "the seller's channel is secure again";

  // A restart: the signed-in state is restored, and the start finds the session in the order's journal.
  EXPECT_EQ(app->finish(), 0);
  app = std::make_unique<testing::Headless>(app_env());
  ASSERT_TRUE(app->call("auth_state").ok);
  auto restarted = app->call("buyer_start", start_args("ord-r"));
  ASSERT_TRUE(restarted.ok) << restarted.error;
  EXPECT_EQ(restarted.result["sessionId"], id);
  EXPECT_EQ(from_buyer()["type"], "hello");
  EXPECT_EQ(market.requests("/api/v1/orders/ord-r/sessions").size(), 1u);
  auto tickets = market.requests("/api/v1/sessions/" + id + "/tickets");
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0]["body"]["deviceId"], device_id);

  // The session ends at the marketplace: the next start opens a new one.
  ASSERT_TRUE(app->call("buyer_end", Json{{"orderId", "ord-r"}}).ok);
  auto fresh = app->call("buyer_start", start_args("ord-r"));
  ASSERT_TRUE(fresh.ok) << fresh.error;
  EXPECT_NE(fresh.result["sessionId"], id);
  EXPECT_EQ(market.requests("/api/v1/orders/ord-r/sessions").size(), 2u);
}

class BuyerWithoutKeysTest : public BuyerSessionTest {
 protected:
  bool signs_in() override { return false; }
};

TEST_F(BuyerWithoutKeysTest, StartNeedsTheDeviceKeysFirst) {
  define_order("ord-k");
  for (const std::string& root : {project.string(), std::string("/")}) {
    Json args = start_args("ord-k");
    args["root"] = root;
    EXPECT_EQ(app->call("buyer_start", args).error, "keys not loaded") << root;
  }
  EXPECT_TRUE(market.requests("/api/v1/orders/ord-k/sessions").empty());
}

TEST_F(BuyerSessionTest, StartShutsTheLiveSessionDownBeforeOpeningTheNext) {
  define_order("ord-a");
  define_order("ord-b");
  auto first = app->call("buyer_start", start_args("ord-a"));
  ASSERT_TRUE(first.ok) << first.error;
  const std::string first_id = first.result["sessionId"];
  start_seller(first_id);
  ASSERT_EQ(from_buyer()["type"], "hello");
  ASSERT_TRUE(app->call("buyer_send", Json{{"text", "Làm tiếp"}}).ok);
  ASSERT_EQ(from_buyer()["type"], "user_turn");
  seller->outgoing.send(Json{{"type", "event"}, {"event", {{"kind", "text_delta"}, {"text", "Đang làm"}}}});
  ASSERT_EQ(session_event("event")["text"], "Đang làm");
  seller->outgoing.send(
      Json{{"type", "tool_call"}, {"callId", "waiting"}, {"tool", "run_command"}, {"args", {{"command", "echo hi"}}}});
  ASSERT_EQ(session_event("approval")["callId"], "waiting");
  std::ofstream(project / "late.txt") << "written after the baseline\n";

  auto second = app->call("buyer_start", start_args("ord-b"));
  ASSERT_TRUE(second.ok) << second.error;
  const std::string second_id = second.result["sessionId"];

  // The question was answered Deny, the unfinished answer journaled, the channel closed.
  Json tool = session_event("tool");
  while (tool["status"] == "running") tool = session_event("tool");
  EXPECT_EQ(tool["callId"], "waiting");
  EXPECT_EQ(tool["status"], "failed");
  EXPECT_EQ(tool["summary"], "DENIED_BY_USER: the user declined this command");
  EXPECT_TRUE(relay.wait_event("left", first_id).has_value()) << "the first channel is still open";
  EXPECT_TRUE(relay.wait_event("joined", second_id).has_value());
  auto kinds = journal_kinds("ord-a");
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "assistant_partial");
  EXPECT_EQ(app->call("history_get", Json{{"orderId", "ord-a"}}).result.back()["data"]["text"], "Đang làm");
  // The closing checkpoint took the late file before the new session's baseline, which found nothing new.
  std::vector<std::string> labels;
  for (auto& c : app->call("buyer_checkpoints").result) labels.push_back(c["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Kết thúc phiên", "Baseline A-ord-a"}));

  EXPECT_EQ(app->call("buyer_current").result["sessionId"], second_id);
  EXPECT_TRUE(app->call("buyer_approval", Json{{"callId", "waiting"}, {"choice", "Allow"}}).ok);

  // A start that fails still ends the live session and leaves none.
  Json refused_args = start_args("ord-a");
  refused_args["root"] = "/";
  EXPECT_FALSE(app->call("buyer_start", refused_args).ok);
  EXPECT_TRUE(relay.wait_event("left", second_id).has_value()) << "the second channel is still open";
  EXPECT_TRUE(app->call("buyer_current").result.is_null());
  EXPECT_TRUE(app->call("buyer_status").result.is_null());
}

TEST_F(BuyerSessionTest, OverlappingStartsLeaveOneSessionAndCloseTheOther) {
  define_order("ord-c");
  define_order("ord-d");
  const int c = app->send("buyer_start", start_args("ord-c"));
  const int d = app->send("buyer_start", start_args("ord-d"));
  auto started_c = app->wait_reply(c);
  auto started_d = app->wait_reply(d);
  ASSERT_TRUE(started_c.ok) << started_c.error;
  ASSERT_TRUE(started_d.ok) << started_d.error;
  const std::string live = app->call("buyer_current").result["sessionId"];
  const std::string id_c = started_c.result["sessionId"], id_d = started_d.result["sessionId"];
  ASSERT_TRUE(live == id_c || live == id_d) << live;
  const std::string closed = live == id_c ? id_d : id_c;
  ASSERT_TRUE(relay.wait_event("joined", live).has_value());
  EXPECT_TRUE(closed_on_relay(relay, closed)) << "the replaced session's channel is open";
  EXPECT_EQ(open_on_relay(relay, live), 1) << "the live session's channel was closed";
}

class BuyerWithoutGitTest : public BuyerSessionTest {
 protected:
  testing::TempDir bin;
  std::map<std::string, std::optional<std::string>> extra_env() override {
    // A search path with a shell and the tools the test's commands use, but no git.
    for (const char* tool : {"bash", "cat", "ls"}) {
      auto found = platform_path(tool);
      if (!found.empty()) fs::create_symlink(found, bin.path() / tool);
    }
    return {{"PATH", bin.path().string()}};
  }
  static std::string platform_path(const char* tool) {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      const std::string path = std::string(dir) + "/" + tool;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
  }
};

TEST_F(BuyerWithoutGitTest, SessionRunsWithCheckpointsOff) {
  define_order("ord-g");
  auto started = app->call("buyer_start", start_args("ord-g", workspace::ApprovalMode::Auto));
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.result["checkpoints"], false);
  // The page is told why at once: no change of the agent can be taken back in this session.
  EXPECT_EQ(started.result["checkpointsError"],
            "Checkpoint bị tắt trong phiên này: không chạy được git. Thay đổi của agent sẽ không hoàn tác được bằng "
            "checkpoint.");
  testing::check_native_example("reply/buyer_start/checkpoints-off", started.result);
  EXPECT_EQ(app->call("buyer_current").result["checkpointsError"], started.result["checkpointsError"]);
  start_seller(started.result["sessionId"]);
  ASSERT_EQ(from_buyer()["type"], "hello");

  // The turn's first change goes ahead without a checkpoint; the page is told why there is none.
  auto written = call_tool("w1", "write_file", Json{{"path", "new.txt"}, {"content", "x\n"}, {"expected_sha256", ""}});
  EXPECT_EQ(written["ok"], true) << written;
  auto ran = call_tool("r1", "run_command", Json{{"command", "cat new.txt; command -v git || echo no git"}});
  EXPECT_EQ(ran["content"], "exit_code: 0\nx\nno git\n") << ran;
  auto diff = call_tool("d1", "get_diff", Json::object());
  EXPECT_EQ(diff["ok"], false) << diff;
  EXPECT_EQ(session_event("notice")["message"],
            "Không tạo được checkpoint trước lượt 0: checkpoints unavailable (git not installed)");
  while (auto ev = app->wait_event("buyer-session", 0ms)) EXPECT_NE((*ev)["kind"], "checkpoint") << *ev;

  EXPECT_EQ(app->call("buyer_checkpoints").result, Json::array());
  EXPECT_EQ(app->call("buyer_changes").error, "git not available");
  EXPECT_EQ(app->call("buyer_restore", Json{{"commit", std::string(40, 'a')}}).error,
            "checkpoints unavailable (git not installed)");
  EXPECT_TRUE(app->call("buyer_leave").ok);
}

TEST_F(BuyerSessionTest, SetModeAndInterruptActOnTheLiveSession) {
  const std::string arg_error = "invalid args `mode` for command `buyer_set_mode`";
  const std::vector<std::pair<Json, std::string>> malformed = {{Json::object(), arg_error},
                                                               {Json{{"mode", "auto"}}, arg_error},
                                                               {Json{{"mode", 2}}, arg_error},
                                                               {Json{{"mode", nullptr}}, arg_error}};
  // Malformed arguments are refused before the session is looked up.
  for (const auto& [args, error] : malformed) {
    auto refused = app->call("buyer_set_mode", args);
    EXPECT_EQ(refused.error.substr(0, error.size()), error) << args;
  }
  EXPECT_EQ(app->call("buyer_set_mode", Json{{"mode", "Auto"}}).error, "Chưa có phiên làm việc.");

  define_order("ord-m");
  auto started = app->call("buyer_start", start_args("ord-m"));
  ASSERT_TRUE(started.ok) << started.error;
  start_seller(started.result["sessionId"]);
  ASSERT_EQ(from_buyer()["type"], "hello");
  for (const auto& [args, error] : malformed) {
    auto refused = app->call("buyer_set_mode", args);
    EXPECT_EQ(refused.error.substr(0, error.size()), error) << args;
  }
  EXPECT_EQ(app->call("buyer_status").result["mode"], "Ask") << "a refused mode changes nothing";

  struct Case {
    std::string mode;
    std::string command;
    bool asks;
  };
  const std::vector<Case> cases = {{"Auto", "echo auto", false},
                                   {"SafeAuto", "ls README.md", false},
                                   {"SafeAuto", "rm README.md", true},
                                   {"Ask", "ls README.md", true}};
  int n = 0;
  for (const auto& c : cases) {
    auto set = app->call("buyer_set_mode", Json{{"mode", c.mode}});
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_TRUE(set.result.is_null());
    EXPECT_EQ(app->call("buyer_status").result["mode"], c.mode);
    const std::string id = "m" + std::to_string(++n);
    seller->outgoing.send(
        Json{{"type", "tool_call"}, {"callId", id}, {"tool", "run_command"}, {"args", {{"command", c.command}}}});
    if (c.asks) {
      EXPECT_EQ(session_event("approval")["callId"], id) << c.mode << " " << c.command;
      ASSERT_TRUE(app->call("buyer_approval", Json{{"callId", id}, {"choice", "Deny"}}).ok);
    }
    Json result = from_buyer();
    EXPECT_EQ(result["callId"], id);
    EXPECT_EQ(result["content"].get<std::string>().rfind(c.asks ? "DENIED_BY_USER" : "exit_code: 0", 0), 0u)
        << c.mode << " " << c.command << ": " << result;
  }
  auto interrupted = app->call("buyer_interrupt");
  ASSERT_TRUE(interrupted.ok) << interrupted.error;
  EXPECT_TRUE(interrupted.result.is_null());
  EXPECT_EQ(from_buyer(), (Json{{"type", "interrupt"}}));

  EXPECT_TRUE(app->call("buyer_leave").ok);
  EXPECT_EQ(app->call("buyer_set_mode", Json{{"mode", "Ask"}}).error, "Chưa có phiên làm việc.");
  EXPECT_EQ(app->call("buyer_interrupt").error, "Chưa có phiên làm việc.");
  // The order can still be ended without a live session.
  auto ended = app->call("buyer_end", Json{{"orderId", "ord-m"}});
  ASSERT_TRUE(ended.ok) << ended.error;
  EXPECT_TRUE(ended.result.is_null());
  EXPECT_EQ(market.requests("/api/v1/orders/ord-m/end").size(), 1u);
}

}  // namespace
}  // namespace pelko::commands
