// A rented session end to end: the headless driver as the buyer, signed in to the fake marketplace, the test
// relay between, and a scripted seller built on the app's own channel code in this process.
#include "commands/buyer_session_fixture.hpp"
#include "files/text_codec.hpp"

namespace pelko::commands {
namespace {

TEST_F(BuyerSessionTest, ServesARemoteAgentsTurnEndToEnd) {
  define_order("ord-1");
  auto started = app->call("buyer_start", start_args("ord-1"));
  ASSERT_TRUE(started.ok) << started.error;
  const std::string session_id = started.result["sessionId"];
  EXPECT_EQ(session_id.rfind("sess-", 0), 0u);
  EXPECT_TRUE(started.result["endsAt"].is_string());
  EXPECT_EQ(started.result, (Json{{"checkpoints", true},
                                  {"endsAt", started.result["endsAt"]},
                                  {"orderId", "ord-1"},
                                  {"provider", "claude"},
                                  {"root", project.string()},
                                  {"sessionId", session_id}}));
  start_seller(session_id);
  EXPECT_EQ(app->call("buyer_current").result, started.result);

  EXPECT_EQ(from_buyer(), (Json{{"type", "hello"}, {"os", "Linux"}, {"handoff", nullptr}}));
  EXPECT_EQ(session_event("status"), (Json{{"state", "secure"}}));
  seller->outgoing.send(Json{{"type", "ready"}, {"provider", "claude"}, {"version", "2.0"}});
  EXPECT_EQ(session_event("status")["state"], "ready");
  EXPECT_EQ(app->call("buyer_status").result["mode"], "Ask");

  // Image checks come before anything changes; the first failing check decides.
  const Json png = {{"mediaType", "image/png"}, {"data", "iVBORw0KGgo="}};
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json::array({png, png, png, png, png}), "Tối đa 4 ảnh cho mỗi lượt gửi."},
      {Json::array({{{"mediaType", "image/gif"}, {"data", "x"}},
                    {{"mediaType", "image/png"}, {"data", std::string(3145729, 'A')}}}),
       "Chỉ hỗ trợ ảnh PNG, JPG hoặc WebP."},
      {Json::array({Json::array({"IMAGE/PNG", "x"})}), "Chỉ hỗ trợ ảnh PNG, JPG hoặc WebP."},
      {Json::array({Json::array({"image/webp", std::string(3145729, 'A')})}), "Mỗi ảnh tối đa ~2 MB."},
      {Json::array({Json::array({"image/png"})}),
       "invalid args `images` for command `buyer_send`: invalid type: expected struct PromptImage"}};
  for (const auto& [images, text] : refused) {
    EXPECT_EQ(app->call("buyer_send", Json{{"text", "x"}, {"images", images}}).error, text);
  }

  auto sent = app->call("buyer_send", Json{{"text", "Sửa README"}, {"context", "  \n "}});
  ASSERT_TRUE(sent.ok) << sent.error;
  Json turn = from_buyer();
  EXPECT_EQ(turn,
            (Json{{"type", "user_turn"}, {"turnId", sent.result}, {"text", "Sửa README"}, {"images", Json::array()}}));

  auto read = call_tool("t1", "read_file", Json{{"path", "README.md"}});
  EXPECT_EQ(read["ok"], true);
  EXPECT_NE(read["content"].get<std::string>().find("     2\thello world"), std::string::npos);
  auto written = call_tool("t2", "write_file",
                           Json{{"path", "notes/new.txt"}, {"content", "new file\n"}, {"expected_sha256", ""}});
  EXPECT_EQ(written["ok"], true) << written;
  auto edited = call_tool("t3", "edit_file",
                          Json{{"path", "README.md"}, {"old_string", "hello world"}, {"new_string", "xin chào"}});
  EXPECT_EQ(edited["ok"], true) << edited;
  auto grep = call_tool("t4", "grep", Json{{"pattern", "beta"}});
  EXPECT_EQ(grep["content"], "src/main.txt:2:beta");

  seller->outgoing.send(Json{{"type", "tool_call"},
                             {"callId", "t5"},
                             {"tool", "run_command"},
                             {"args", {{"command", "cat notes/new.txt; echo done >&2"}}}});
  auto question = session_event("approval");
  EXPECT_EQ(question, (Json{{"callId", "t5"}, {"command", "cat notes/new.txt; echo done >&2"}, {"cwd", "."}}));
  ASSERT_TRUE(app->call("buyer_approval", Json{{"callId", "t5"}, {"choice", "Allow"}}).ok);
  Json ran = from_buyer();
  EXPECT_EQ(ran["callId"], "t5");
  EXPECT_EQ(ran["ok"], true);
  EXPECT_TRUE(ran["content"] == "exit_code: 0\nnew file\ndone\n" || ran["content"] == "exit_code: 0\ndone\nnew file\n")
      << ran;

  for (auto piece : {"Đã ", "sửa ", "xong"})
    seller->outgoing.send(Json{{"type", "event"}, {"event", {{"kind", "text_delta"}, {"text", piece}}}});
  seller->outgoing.send(Json{{"type", "event"}, {"event", {{"kind", "assistant_text"}, {"text", "Đã sửa xong"}}}});
  seller->outgoing.send(Json{{"type", "event"}, {"event", {{"kind", "turn_completed"}, {"turn_id", sent.result}}}});
  auto seen = market.wait_for("frames", "type=session.turn_seen&dir=in", 1, 20s);
  ASSERT_EQ(seen.size(), 1u);
  const Json payload = seen[0]["frame"]["payload"];
  EXPECT_EQ(payload["sessionId"], session_id);
  EXPECT_EQ(payload["turnId"], sent.result);
  EXPECT_GT(payload["outputChars"].get<int>(), 11);

  std::ifstream readme(project / "README.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(readme), {}), "# Demo\nxin chào\n");
  EXPECT_TRUE(fs::exists(project / "notes" / "new.txt"));

  // A context that is not blank wraps the text; the journal keeps the text as typed.
  auto second =
      app->call("buyer_send", Json{{"text", "Tiếp"},
                                   {"context", " \n nền \n"},
                                   {"images", Json::array({Json::array({"image/jpeg", std::string(3145728, 'A')})})}});
  ASSERT_TRUE(second.ok) << second.error;
  Json wrapped = from_buyer();
  EXPECT_EQ(wrapped["text"], "Bối cảnh bổ sung từ hội thoại được chọn:\nnền\n\n---\nYêu cầu hiện tại:\nTiếp");
  EXPECT_EQ(wrapped["images"][0]["mediaType"], "image/jpeg");

  auto checkpoints = app->call("buyer_checkpoints");
  ASSERT_TRUE(checkpoints.ok);
  std::vector<std::string> labels;
  for (auto& c : checkpoints.result) labels.push_back(c["label"]);
  // Nothing had changed since the baseline when the turn's first change came, so the turn shares its checkpoint.
  EXPECT_EQ(labels, (std::vector<std::string>{"Baseline A-ord-1"}));
  auto changes = app->call("buyer_changes");
  EXPECT_EQ(changes.result,
            (Json::array({{{"path", "README.md"}, {"status", "M"}}, {{"path", "notes/new.txt"}, {"status", "A"}}})));

  ASSERT_TRUE(app->call("buyer_leave").ok);
  ASSERT_TRUE(app->call("buyer_leave").ok);
  EXPECT_EQ(app->call("buyer_send", Json{{"text", "x"}}).error, "Chưa có phiên làm việc.");
  EXPECT_TRUE(app->call("buyer_current").result.is_null());
  EXPECT_TRUE(app->call("buyer_status").result.is_null());
  auto history = app->call("history_get", Json{{"orderId", "ord-1"}});
  std::vector<std::string> kinds;
  for (auto& r : history.result) kinds.push_back(r["kind"]);
  // Each call that reached the folder is journaled as it began and as it was answered.
  EXPECT_EQ(kinds, (std::vector<std::string>{"session", "prompt", "tool_call", "file", "tool_result", "tool_call",
                                             "file", "tool_result", "tool_call", "command", "tool_result", "assistant",
                                             "usage", "prompt"}));
  EXPECT_EQ(history.result.back()["data"]["text"], "Tiếp");

  // Joining again with a blank handoff: the same session of the order (the seller's channel stayed and is secure
  // again), whose agent had the conversation itself, so no summary of it goes along.
  Json again_args = start_args("ord-1");
  again_args["handoff"] = " \n ";
  auto again = app->call("buyer_start", again_args);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.result["sessionId"], session_id);
  EXPECT_EQ(from_buyer(), (Json{{"type", "hello"}, {"os", "Linux"}, {"handoff", nullptr}}));

  // An end the server refuses keeps the session; an accepted one closes it.
  market.script(Json{{"method", "POST"},
                     {"path", "/api/v1/orders/ord-1/end"},
                     {"status", 409},
                     {"body", {{"code", "CONFLICT"}, {"detail", "Đơn chưa thể kết thúc."}}}});
  EXPECT_EQ(app->call("buyer_end", Json{{"orderId", "ord-1"}}).error, "Đơn chưa thể kết thúc.");
  EXPECT_EQ(app->call("buyer_current").result["sessionId"], again.result["sessionId"]);
  ASSERT_TRUE(app->call("buyer_end", Json{{"orderId", "ord-1"}}).ok);
  EXPECT_TRUE(app->call("buyer_current").result.is_null());
  EXPECT_EQ(market.requests("/api/v1/orders/ord-1/end").size(), 2u);

  // A new session of an order that already has a conversation here, started with a blank handoff: the order's
  // summary goes along with its first hello.
  auto fresh = app->call("buyer_start", again_args);
  ASSERT_TRUE(fresh.ok) << fresh.error;
  ASSERT_NE(fresh.result["sessionId"], session_id);
  start_seller(fresh.result["sessionId"]);
  Json hello = from_buyer();
  ASSERT_TRUE(hello["handoff"].is_string()) << hello;
  EXPECT_NE(hello["handoff"].get<std::string>().find("Sửa README"), std::string::npos) << hello;
  ASSERT_TRUE(app->call("buyer_leave").ok);
}

TEST_F(BuyerSessionTest, RefusesForgedOrForeignDescriptors) {
  define_order("forged", Json{{"forge", true}});
  define_order("foreign", Json{{"buyerDeviceId", "dev-someone-else"}});
  define_order("other-key", Json{{"buyerKxPub", seller_public()}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"forged", "Chữ ký phiên không hợp lệ – từ chối kết nối."},
      {"foreign", "Phiên không thuộc thiết bị này."},
      {"other-key", "Khóa thiết bị không khớp – hãy đăng nhập lại."},
      {"unknown", "descriptor"}};
  for (const auto& [order, text] : cases) {
    auto refused = app->call("buyer_start", start_args(order));
    EXPECT_FALSE(refused.ok) << order;
    EXPECT_EQ(refused.error, text) << order;
    EXPECT_TRUE(app->call("buyer_current").result.is_null());
  }
}

TEST_F(BuyerSessionTest, ARejectedTicketClosesTheSession) {
  define_order("ord-t", Json{{"ticket", "refused-ticket"}}, true);
  auto started = app->call("buyer_start", start_args("ord-t"));
  ASSERT_TRUE(started.ok) << started.error;
  Json status = session_event("status");
  while (status == Json{{"state", "reconnecting"}}) status = session_event("status");
  EXPECT_EQ(status, (Json{{"state", "closed"}, {"reason", "Phiên đã kết thúc."}}));
  auto send = app->call("buyer_send", Json{{"text", "hi"}});
  EXPECT_EQ(send.error, "Kênh kết nối đã đóng.");
  EXPECT_TRUE(app->call("buyer_interrupt").ok) << "a closed channel is no reason to refuse an interrupt";
}

// The seller sends its unanswered calls again after the relay reconnects: a call id seen before runs once, while
// it runs and after it has been answered.
TEST_F(BuyerSessionTest, ACallIdSentAgainRunsItsToolOnce) {
  define_order("ord-r");
  auto started = app->call("buyer_start", start_args("ord-r"));
  ASSERT_TRUE(started.ok) << started.error;
  start_seller(started.result["sessionId"]);
  EXPECT_EQ(from_buyer()["type"], "hello");
  const Json run = {
      {"type", "tool_call"}, {"callId", "c1"}, {"tool", "run_command"}, {"args", {{"command", "echo ran >> ran.log"}}}};
  seller->outgoing.send(run);
  EXPECT_EQ(session_event("approval")["callId"], "c1");
  seller->outgoing.send(run);  // while the first waits for its answer
  ASSERT_TRUE(app->call("buyer_approval", Json{{"callId", "c1"}, {"choice", "Allow"}}).ok);
  Json first = from_buyer();
  EXPECT_EQ(first["callId"], "c1");
  EXPECT_EQ(first["ok"], true) << first;
  seller->outgoing.send(run);  // after it was answered
  EXPECT_EQ(from_buyer(), first);
  std::ifstream log(project / "ran.log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "ran\n");
}

}  // namespace
}  // namespace pelko::commands
