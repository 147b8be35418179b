// A seller that sends what no honest one would: the buyer's app stays up, ignores or drops only what is bad, and
// answers the next call.
#include "commands/buyer_session_fixture.hpp"
#include "helpers/raw_peer.hpp"

namespace pelko::commands {
namespace {

std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class HostilePeer : public BuyerSessionTest {
 protected:
  std::unique_ptr<testing::RawPeer> peer;

  void open_session() {
    define_order("ord-h");
    auto started = app->call("buyer_start", start_args("ord-h"));
    ASSERT_TRUE(started.ok) << started.error;
    const std::string session_id = started.result["sessionId"];
    peer = std::make_unique<testing::RawPeer>(rt, relay.url(session_id), seller_private, *noise::decode_key32(buyer_kx),
                                              session_id);
    ASSERT_TRUE(peer->wait_secure());
    auto hello = peer->next_text();
    ASSERT_TRUE(hello);
    EXPECT_EQ(json::parse(*hello)->at("type"), "hello");
  }

  // A well-formed call is answered with its own id.
  void expect_answered(const std::string& id) {
    const Json call = {{"type", "tool_call"}, {"callId", id}, {"tool", "list_dir"}, {"args", {{"path", "."}}}};
    ASSERT_TRUE(peer->send_text(json::dump(call)));
    for (;;) {
      auto text = peer->next_text();
      ASSERT_TRUE(text) << "no answer to " << id;
      auto message = json::parse(*text);
      ASSERT_TRUE(message);
      if (json::str(*message, "type") != "tool_result") continue;
      EXPECT_EQ((*message)["callId"], id);
      EXPECT_EQ((*message)["ok"], true) << *text;
      return;
    }
  }
};

TEST_F(HostilePeer, BadMessagesNeverTakeTheBuyerDown) {
  open_session();
  const std::string nested = deep(100000);  // 200 KB
  const std::pair<const char*, std::string> ignored[] = {
      {"tool call", R"({"type":"tool_call","callId":"x1","tool":"list_dir","args":)" + nested + "}"},
      {"event", R"({"type":"event","event":{"kind":"text_delta","text":)" + nested + "}}"},
      {"notice", R"({"type":"notice","level":"error","message":)" + nested + "}"},
      {"cli error", R"({"type":"cli_error","message":)" + nested + "}"},
  };
  for (const auto& [name, text] : ignored) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(peer->send_text(text));
    expect_answered(std::string("after ") + name);
  }

  // A flood sent as fast as the relay takes it (of a type the buyer passes over, so the page's events stay few).
  const std::string filler = json::dump(Json{{"type", "filler"}, {"pad", std::string(60000, 'f')}});
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(peer->send_text(filler));
  expect_answered("after the flood");

  // A message that never ends: past the cap the buyer drops its connection, reconnects and is secure again.
  ASSERT_TRUE(peer->send_more_chunks(1200, noise::kChunkLen));
  ASSERT_TRUE(peer->wait_secure());
  expect_answered("after endless chunks");
  EXPECT_TRUE(app->call("buyer_status").ok);
}

}  // namespace
}  // namespace pelko::commands
