/*
 * Checks the session message layer in both directions. The builders must produce JSON that
 * json::dump writes with its keys in ascending order. The two readers, read_from_buyer and
 * read_from_seller, must turn incoming JSON into a variant of typed messages, filling in defaults
 * where a field is missing or has the wrong type. Each reader returns an empty result for anything
 * its side does not receive.
 */
#include "noise/messages.hpp"

#include <gtest/gtest.h>

namespace pelko::noise::msg {
namespace {

// Each wire string is compared byte for byte with the dump, so a key out of order, an extra field
// or a missing field all fail. For example, hello(std::nullopt) still writes "handoff":null and an
// os of "Linux".
TEST(SessionMessages, WritersListKeysInAscendingOrder) {
  const struct {
    const char* name;
    Json message;
    const char* wire;
  } cases[] = {
      {"first hello", hello("handoff text"), R"({"handoff":"handoff text","os":"Linux","type":"hello"})"},
      {"later hello", hello(std::nullopt), R"({"handoff":null,"os":"Linux","type":"hello"})"},
      {"user_turn", user_turn("0190-t", "fix it", {{"image/png", "iVBO"}}),
       R"({"images":[{"data":"iVBO","mediaType":"image/png"}],"text":"fix it","turnId":"0190-t","type":"user_turn"})"},
      {"interrupt", interrupt(), R"({"type":"interrupt"})"},
      {"tool_result", tool_result("c1", true, "done"),
       R"({"callId":"c1","content":"done","ok":true,"type":"tool_result"})"},
      {"ready", ready("codex-cli", "0.9.1"), R"({"provider":"codex-cli","type":"ready","version":"0.9.1"})"},
      {"tool_call", tool_call("c2", "read_file", Json{{"path", "a.txt"}}),
       R"({"args":{"path":"a.txt"},"callId":"c2","tool":"read_file","type":"tool_call"})"},
      {"tool_call without args", tool_call("c3", "workspace_info", nullptr),
       R"({"args":{},"callId":"c3","tool":"workspace_info","type":"tool_call"})"},
      {"event", event(Json{{"kind", "text_delta"}, {"text", "hi"}}),
       R"({"event":{"kind":"text_delta","text":"hi"},"type":"event"})"},
      {"notice", notice("Phiên bị dừng vì CLI cố dùng công cụ không được phép."),
       R"({"level":"error","message":"Phiên bị dừng vì CLI cố dùng công cụ không được phép.","type":"notice"})"},
      {"cli_error", cli_error("broken pipe"), R"({"message":"broken pipe","type":"cli_error"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.message), c.wire) << c.name;
}

// Shorthand so each case below reads as its wire text.
Json parse(const char* text) { return Json::parse(text); }

TEST(SessionMessages, SellerReadsWithDefaults) {
  // hello
  auto h = std::get<Hello>(*read_from_buyer(parse(R"({"type":"hello"})")));
  EXPECT_EQ(h.os, "Linux");
  EXPECT_FALSE(h.handoff);
  // An empty os string is kept as given, while an empty handoff counts as no handoff at all.
  h = std::get<Hello>(*read_from_buyer(parse(R"({"type":"hello","os":"","handoff":""})")));
  EXPECT_EQ(h.os, "");
  EXPECT_FALSE(h.handoff);
  // Values of the wrong type are treated as missing, so a number for os gives "Linux" and an
  // object for handoff gives none.
  h = std::get<Hello>(*read_from_buyer(parse(R"({"type":"hello","os":7,"handoff":{"x":1}})")));
  EXPECT_EQ(h.os, "Linux");
  EXPECT_FALSE(h.handoff);
  h = std::get<Hello>(*read_from_buyer(parse(R"({"type":"hello","os":"Windows","handoff":"doc"})")));
  EXPECT_EQ(h.os, "Windows");
  EXPECT_EQ(h.handoff, "doc");

  // user_turn: images as objects or two-string arrays; one bad element empties the list, the turn still reads.
  const struct {
    const char* name;
    const char* text;
    std::size_t images;
  } turns[] = {
      {"objects",
       R"({"type":"user_turn","turnId":"t","text":"x","images":[{"mediaType":"image/png","data":"AA","extra":1}]})", 1},
      {"pairs", R"({"type":"user_turn","turnId":"t","text":"x","images":[["image/png","AA"],["image/jpeg","BB"]]})", 2},
      {"missing data",
       R"({"type":"user_turn","turnId":"t","text":"x","images":[{"mediaType":"image/png","data":"AA"},{"mediaType":"image/png"}]})",
       0},
      {"three strings", R"({"type":"user_turn","turnId":"t","text":"x","images":[["image/png","AA","CC"]]})", 0},
      {"not a list", R"({"type":"user_turn","turnId":"t","text":"x","images":"AA"})", 0},
      {"no images", R"({"type":"user_turn","turnId":"t","text":"x"})", 0},
  };
  // Every case must still read as a UserTurn with its turnId and text intact, and only the image
  // count varies. In "missing data" the first image is valid and the second lacks data, yet the
  // count is 0, not 1.
  for (const auto& t : turns) {
    auto m = read_from_buyer(parse(t.text));
    ASSERT_TRUE(m) << t.name;
    const auto& turn = std::get<UserTurn>(*m);
    EXPECT_EQ(turn.turnId, "t") << t.name;
    EXPECT_EQ(turn.text, "x") << t.name;
    EXPECT_EQ(turn.images.size(), t.images) << t.name;
  }
  // A numeric turnId reads as empty, and so does a missing text.
  auto bare = std::get<UserTurn>(*read_from_buyer(parse(R"({"type":"user_turn","turnId":5})")));
  EXPECT_EQ(bare.turnId, "");
  EXPECT_EQ(bare.text, "");

  // tool_result: only a JSON true is success.
  const struct {
    const char* text;
    bool ok;
  } results[] = {
      {R"({"type":"tool_result","callId":"c","ok":true,"content":"x"})", true},
      {R"({"type":"tool_result","callId":"c","content":"x"})", false},
      {R"({"type":"tool_result","callId":"c","ok":"true","content":"x"})", false},
      {R"({"type":"tool_result","callId":"c","ok":1,"content":"x"})", false},
  };
  // Only a JSON true gives success: the string "true", the number 1 and a missing ok all read as
  // false.
  for (const auto& r : results) {
    auto res = std::get<ToolResult>(*read_from_buyer(parse(r.text)));
    EXPECT_EQ(res.ok, r.ok) << r.text;
    EXPECT_EQ(res.callId, "c");
  }
  // A content that is not a string reads as empty rather than failing the whole message.
  EXPECT_EQ(std::get<ToolResult>(*read_from_buyer(parse(R"({"type":"tool_result","content":5})"))).content, "");
  // Extra fields on an interrupt do not stop it being read.
  EXPECT_TRUE(std::holds_alternative<Interrupt>(*read_from_buyer(parse(R"({"type":"interrupt","x":1})"))));
}

TEST(SessionMessages, BuyerReadsWithDefaults) {
  // Missing args default to an empty object.
  auto call = std::get<ToolCall>(*read_from_seller(parse(R"({"type":"tool_call","callId":"c","tool":"glob"})")));
  EXPECT_EQ(call.args, Json::object());
  // Args of another JSON type are kept as they came, while a numeric callId and a missing tool
  // read as empty strings.
  call = std::get<ToolCall>(*read_from_seller(parse(R"({"type":"tool_call","callId":1,"args":[1]})")));
  EXPECT_EQ(call.callId, "");
  EXPECT_EQ(call.tool, "");
  EXPECT_EQ(call.args, Json::array({1}));

  // The kind is taken from inside the nested event object.
  auto ev = std::get<Event>(*read_from_seller(parse(R"({"type":"event","event":{"kind":"turn_completed"}})")));
  EXPECT_EQ(ev.kind, "turn_completed");
  // Without an event, the event stays null and the kind is empty.
  ev = std::get<Event>(*read_from_seller(parse(R"({"type":"event"})")));
  EXPECT_TRUE(ev.event.is_null());
  EXPECT_EQ(ev.kind, "");

  // Ready and notice carry the whole received message, which must equal the input.
  const Json ready_msg = parse(R"({"type":"ready","provider":"claude-code","version":"1.2"})");
  EXPECT_EQ(std::get<Ready>(*read_from_seller(ready_msg)).message, ready_msg);
  const Json notice_msg = parse(R"({"type":"notice","level":"error","message":"m"})");
  EXPECT_EQ(std::get<Notice>(*read_from_seller(notice_msg)).message, notice_msg);
  // A cli_error reads even with no message field.
  EXPECT_TRUE(std::holds_alternative<CliError>(*read_from_seller(parse(R"({"type":"cli_error"})"))));
}

TEST(SessionMessages, IgnoresWhatASideDoesNotReceive) {
  // Non-objects, a non-string type, a missing type key and an unknown type all read as nothing on
  // both sides.
  const char* ignored[] = {
      "null", "[1,2]", "3", R"("hello")", R"({"type":3})", R"({"kind":"hello"})", R"({"type":"unknown"})"};
  for (const char* text : ignored) {
    EXPECT_FALSE(read_from_buyer(parse(text))) << text;
    EXPECT_FALSE(read_from_seller(parse(text))) << text;
  }
  // Each side ignores the other side's own types.
  EXPECT_FALSE(read_from_buyer(parse(R"({"type":"tool_call"})")));
  EXPECT_FALSE(read_from_seller(parse(R"({"type":"hello"})")));
}

}  // namespace
}  // namespace pelko::noise::msg
