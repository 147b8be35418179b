// The gateway connection in process against the fake marketplace, with shortened intervals.
#include <gtest/gtest.h>

#include <condition_variable>
#include <regex>

#include "api/client.hpp"
#include "commands/account.hpp"
#include "commands/device.hpp"
#include "gateway/address.hpp"
#include "gateway/task.hpp"
#include "helpers/async.hpp"
#include "helpers/identity.hpp"
#include "helpers/marketplace.hpp"

namespace pelko::gateway {
namespace {

using namespace std::chrono_literals;
using testing::Marketplace;
using testing::run_on;
using testing::ScopedEnv;

// Keeps every event the core emits, for waiting on.
class EventLog final : public lib::AppHandle {
 public:
  // Parses each payload as JSON, storing null when it does not parse, records it under the event
  // name and wakes every waiter in nth.
  void emit_text(std::string_view event, std::string payload) override {
    std::lock_guard l(m_);
    events_.emplace_back(std::string(event), json::parse(payload).value_or(Json()));
    cv_.notify_all();
  }
  // The `n`-th (from 0) event of that name, waiting for it.
  std::optional<Json> nth(const std::string& name, std::size_t n, std::chrono::milliseconds timeout = 10s) {
    // wait_for rechecks the predicate on each notification, counting same-named events from 0. It
    // returns as soon as index n exists, or yields nullopt after the timeout.
    std::unique_lock l(m_);
    std::optional<Json> out;
    cv_.wait_for(l, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& [e, p] : events_)
        if (e == name && seen++ == n) {
          out = p;
          return true;
        }
      return false;
    });
    return out;
  }
  std::size_t count(const std::string& name) {
    std::lock_guard l(m_);
    return std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == name; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Every emitted event in arrival order, guarded by m_; nth relies on this order.
  std::vector<std::pair<std::string, Json>> events_;
};

struct GatewayFixture {
  // timing() is shared global state. The fixture installs shortened values and its destructor
  // restores the saved ones. As the tests use them, the three values are the heartbeat interval,
  // the first back-off delay and the back-off cap.
  explicit GatewayFixture(Timing t = {50ms, 50ms, 400ms}) : saved(timing()) { timing() = t; }
  // Tells the live link to shut down before timing is restored; the member destructors for state,
  // runtime and market run only after this body.
  ~GatewayFixture() {
    if (auto link = state->gateway()) link->shutdown->trigger();
    timing() = saved;
  }

  // Signs in against the fake market and runs ensure_device on the runtime, after which the
  // gateway connection shows up as market frames and "gateway" events.
  void sign_in_and_start() {
    ASSERT_TRUE(testing::sign_in_alice(rt, state->api));
    auto ready = run_on(rt, commands::ensure_device(events, state));
    ASSERT_TRUE(ready.ok()) << ready.error().full();
  }
  // The machine sync at set-up asks for a heartbeat too, before or after the first tick depending on timing. A
  // failed sync asks for none, so the heartbeats are only the ticks and what the test queues.
  void without_sync_heartbeat() { market.script(Json{{"path", "/api/v1/seller/machines"}, {"status", 500}}); }
  void logout() {
    lib::CommandContext ctx{state, events, "logout"};
    ASSERT_TRUE(run_on(rt, commands::logout(ctx, Json::object())).ok());
  }
  // Outgoing queue of the live link; a frame sent on it goes out to the server.
  runtime::Sender<Json> frames() { return state->gateway()->frames; }

  Timing saved;
  // Member order matters. The profile variable is set before market, runtime and state are made,
  // and destruction runs in reverse, so events and state go first and the runtime before the
  // market.
  ScopedEnv profile{"PELKO_PROFILE", testing::fresh_profile()};
  Marketplace market;
  runtime::Runtime rt{2, 2};
  std::shared_ptr<state::AppState> state = testing::state_for(market.url());
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
};

// Millisecond timestamp the fake market records with each frame or event.
std::int64_t at(const Json& item) { return item["at"].get<std::int64_t>(); }

// http and https become ws and wss, other schemes pass through, and /gw/v1 is appended after any
// base path. In the token, letters, digits and *-._ are kept, a space becomes +, and every other
// byte, ~ and each UTF-8 byte included, becomes %XX.
TEST(GatewayAddress, SchemeAndTokenEncoding) {
  struct Case {
    const char* base;
    const char* token;
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:8080", "a+b/c", "ws://127.0.0.1:8080/gw/v1?access_token=a%2Bb%2Fc"},
      {"https://api.example.test/base", "x y*-._~=", "wss://api.example.test/base/gw/v1?access_token=x+y*-._%7E%3D"},
      {"ftp://host", "t", "ftp://host/gw/v1?access_token=t"},
      {"http://h", "\xC3\xA9", "ws://h/gw/v1?access_token=%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(gateway_url(c.base, c.token), c.url) << c.base;
}

// The hello and session.start sent before the challenge are ignored, so "early" never reaches
// quota_patterns and no server-event fires. With a 200 ms interval the first heartbeat follows
// auth directly, later ones come at least 150 ms apart, and each carries a 36-character id, a
// fixed payload and sorted keys.
TEST(Gateway, HandshakeHeartbeatsAndQueuedFrames) {
  GatewayFixture f({200ms, 50ms, 400ms});
  // Frames before the challenge are not applied.
  Json early_hello =
      Json::parse(R"({"type":"hello","payload":{"providers":[{"code":"early","quotaErrorPatterns":"[\"x\"]"}]}})");
  Json pre = Json::array();
  pre.push_back(early_hello);
  pre.push_back(Json{{"type", "session.start"}, {"payload", Json::object()}});
  f.market.post("gateway/options", Json{{"preChallenge", pre}});
  f.without_sync_heartbeat();
  f.sign_in_and_start();
  EXPECT_EQ(f.events->nth("gateway", 0), Json({{"connected", true}}));
  auto beats = f.market.wait_for("frames", "type=heartbeat&dir=in", 3);
  ASSERT_GE(beats.size(), 3u);
  auto auth = f.market.get("frames?type=auth&dir=in");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(beats[0]["seq"].get<int>(), auth[0]["seq"].get<int>() + 1) << "the first heartbeat follows auth";
  EXPECT_GE(at(beats[2]) - at(beats[1]), 150);
  const Json& hb = beats[0]["frame"];
  EXPECT_TRUE(std::regex_match(json::str(hb, "id"), std::regex("^[0-9a-f-]{36}$")));
  EXPECT_EQ(hb["payload"], Json({{"appVersion", "1.0.3"}, {"resources", Json::array()}}));
  EXPECT_EQ(beats[0]["raw"].get<std::string>().find(R"({"id":)"), 0u) << "keys go out sorted";
  {
    std::shared_lock l(f.state->seller->quota_patterns.m);
    EXPECT_EQ(f.state->seller->quota_patterns.map.count("early"), 0u);
  }
  EXPECT_EQ(f.events->count("server-event"), 0u);

  // Both send_frame and a raw send reach the server. An id the frame already has is kept, and a
  // frame without one gets a 36-character id.
  send_frame(f.frames(), Json{{"type", "session.turn_seen"}, {"payload", {{"turnId", "t1"}}}});
  f.frames().send(Json{{"type", "custom"}, {"id", "keep-me"}});
  auto seen = f.market.wait_for("frames", "type=session.turn_seen&dir=in");
  EXPECT_EQ(json::str(seen[0]["frame"], "id").size(), 36u);
  auto custom = f.market.wait_for("frames", "type=custom&dir=in");
  EXPECT_EQ(custom[0]["frame"]["id"], "keep-me");
  f.frames().send(Json{{"type", "custom"}});
  auto second = f.market.wait_for("frames", "type=custom&dir=in", 2);
  EXPECT_EQ(json::str(second[1]["frame"], "id").size(), 36u) << "an id is added where there is none";
}

// Non-JSON text before the challenge fails the attempt, reported as connected false. Once the
// option is cleared the next attempt connects, so a failure leads to a retry.
TEST(Gateway, TextThatIsNotJsonBeforeTheChallengeEndsTheAttempt) {
  GatewayFixture f({30s, 100ms, 400ms});
  f.market.post("gateway/options", Json{{"preChallenge", Json::array({"not json"})}});
  f.sign_in_and_start();
  EXPECT_EQ(f.events->nth("gateway", 0), Json({{"connected", false}}));
  f.market.post("gateway/options", Json{{"preChallenge", Json::array()}});
  EXPECT_EQ(f.events->nth("gateway", 1), Json({{"connected", true}}));
}

// With challenge_limit at 300 ms, an attempt whose challenge never comes is dropped. The loop then
// reads later gateway events, allowing several more failures, until one reports connected.
TEST(Gateway, AServerThatNeverSendsTheChallengeIsGivenUpOnInTime) {
  Timing t{30s, 100ms, 400ms};
  t.challenge_limit = 300ms;  // production waits half a minute
  GatewayFixture f(t);
  f.market.post("gateway/options", Json{{"sendChallenge", false}});
  f.sign_in_and_start();
  EXPECT_EQ(f.events->nth("gateway", 0), Json({{"connected", false}}));
  f.market.post("gateway/options", Json{{"sendChallenge", true}});
  // An attempt already open when the server changed its mind is given up on too; a later one gets through.
  bool connected = false;
  for (std::size_t n = 1; n < 20 && !connected; ++n) {
    auto event = f.events->nth("gateway", n);
    ASSERT_TRUE(event);
    connected = *event == Json({{"connected", true}});
  }
  EXPECT_TRUE(connected);
}

// With a 30 s interval, the heartbeat after the first can only come from the queued frame. The
// link sends a fresh heartbeat with a new id instead of forwarding the queued one.
TEST(Gateway, QueuedHeartbeatSendsOneNow) {
  GatewayFixture f({30s, 50ms, 400ms});
  f.without_sync_heartbeat();
  f.sign_in_and_start();
  auto first = f.market.wait_for("frames", "type=heartbeat&dir=in");
  const auto since = first[0]["seq"].get<int>() + 1;
  f.frames().send(Json{{"type", "heartbeat"}, {"id", "queued"}});
  auto next = f.market.wait_for("frames", "type=heartbeat&dir=in&since=" + std::to_string(since), 1, 5s);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0]["frame"]["id"], "queued");
  EXPECT_NE(next[0]["frame"]["id"], first[0]["frame"]["id"]);
}

// hello updates quota patterns and session.start is handled without an event. Every other frame is
// forwarded in order as server-event, with unparseable text becoming an empty type and a null
// payload. session.terminate also sends "server" to that session's control queue.
TEST(Gateway, ServerFrames) {
  GatewayFixture f({30s, 50ms, 400ms});
  f.sign_in_and_start();
  f.market.wait_for("frames", "type=heartbeat&dir=in");
  auto [control_tx, control_rx] = runtime::queue<std::string>();
  {
    auto sessions = f.state->seller->sessions.lock_blocking();
    (*sessions)["s1"] = seller::SessionHandle{"inst-1", control_tx};
  }
  {
    std::unique_lock l(f.state->seller->quota_patterns.m);
    f.state->seller->quota_patterns.map["kept"] = {"k"};
  }
  // quotaErrorPatterns must be text holding a JSON array of strings, with surrounding spaces
  // allowed. An array value, trailing junk or a non-string element yields an empty list. A missing
  // code is stored under "", and codes absent from the hello ("kept") remain.
  const Json providers = Json::array({
      Json{{"code", "a"}, {"quotaErrorPatterns", "[\"x\",\"y\"]"}},
      Json{{"code", "b"}, {"quotaErrorPatterns", Json::array({"x"})}},
      Json{{"code", "c"}, {"quotaErrorPatterns", " [\"z\"] "}},
      Json{{"code", "d"}, {"quotaErrorPatterns", "[\"z\"] x"}},
      Json{{"code", "e"}, {"quotaErrorPatterns", "[1]"}},
      Json{{"quotaErrorPatterns", "[\"n\"]"}},
  });
  f.market.push_frame(Json{{"type", "hello"}, {"payload", {{"providers", providers}}}});
  f.market.push_frame(Json{{"type", "session.start"}, {"payload", {{"sessionId", "s9"}}}});
  f.market.push_raw("not json");
  f.market.push_frame(Json{{"type", "session.terminate"}, {"payload", {{"sessionId", "s1"}}}});
  f.market.push_frame(Json{{"type", "challenge"}, {"payload", {{"nonce", "n"}}}});
  f.market.push_frame(Json{{"type", "order.updated"}, {"payload", {{"orderId", "o1"}}}});

  EXPECT_EQ(f.events->nth("server-event", 0), Json({{"type", ""}, {"payload", nullptr}}));
  EXPECT_EQ(f.events->nth("server-event", 1),
            Json({{"type", "session.terminate"}, {"payload", {{"sessionId", "s1"}}}}));
  EXPECT_EQ(f.events->nth("server-event", 2), Json({{"type", "challenge"}, {"payload", {{"nonce", "n"}}}}));
  EXPECT_EQ(f.events->nth("server-event", 3), Json({{"type", "order.updated"}, {"payload", {{"orderId", "o1"}}}}));
  EXPECT_EQ(f.events->count("server-event"), 4u) << "hello and session.start are not forwarded";
  EXPECT_EQ(control_rx.try_recv(), "server");

  std::shared_lock l(f.state->seller->quota_patterns.m);
  const auto& q = f.state->seller->quota_patterns.map;
  EXPECT_EQ(q.at("a"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(q.at("b").empty()) << "an array instead of a text holding one";
  EXPECT_EQ(q.at("c"), (std::vector<std::string>{"z"}));
  EXPECT_TRUE(q.at("d").empty());
  EXPECT_TRUE(q.at("e").empty());
  EXPECT_EQ(q.at(""), (std::vector<std::string>{"n"}));
  EXPECT_EQ(q.at("kept"), (std::vector<std::string>{"k"}));
}

// A 503 upgrade refusal makes the link retry with delays of 100, 200, 400, 400, 400 ms, doubling
// up to the cap. Then a server that closes right after auth counts as a clean end, which resets
// the delay to its first value.
TEST(Gateway, BackOffDoublesAndACleanEndResetsIt) {
  GatewayFixture f({30s, 100ms, 400ms});
  f.market.post("gateway/options", Json{{"rejectUpgrade", 503}});
  f.sign_in_and_start();
  auto attempts = f.market.wait_for("events", "kind=upgrade", 6, 10s);
  ASSERT_EQ(attempts.size(), 6u);
  const int expected[] = {100, 200, 400, 400, 400};
  for (int i = 0; i < 5; ++i) {
    // A timer never fires early, so the lower bounds show the doubling on any machine.
    EXPECT_GE(at(attempts[i + 1]) - at(attempts[i]), expected[i] - 10) << "gap " << i;
  }
  // Only the last gap needs an upper bound: it tells a capped delay (400) from a doubled one, which could not be
  // shorter than 1600; all the rest is room for a loaded machine.
  EXPECT_LT(at(attempts[5]) - at(attempts[4]), 1590);

  // A server that closes right after auth is met again after the first delay (a heartbeat that races the close
  // may turn one end into a failure, so look at several).
  const auto since = f.market.get("events").size();
  f.market.post("gateway/options", Json{{"rejectUpgrade", 0}, {"closeAfterAuth", true}});
  auto auths = f.market.wait_for("events", "kind=auth&since=" + std::to_string(since), 6, 10s);
  ASSERT_EQ(auths.size(), 6u);
  // Without the reset the delays would go on doubling to the cap: of these four gaps at most the first could be
  // under 400 ms (a timer never fires early).
  int quick = 0;
  // Counts gaps under 390 ms among the last four auths; two or more shows the delay went back to
  // 100 ms after clean ends.
  for (int i = 2; i < 6; ++i) quick += at(auths[i]) - at(auths[i - 1]) < 390 ? 1 : 0;
  EXPECT_GE(quick, 2) << "without the reset every gap would be the longest delay";
}

// Logging out while waiting to retry ends the link quietly: no further gateway event or upgrade
// attempt within 700 ms, and the link and keys are cleared from state.
TEST(Gateway, LogoutDuringABackOffEndsQuietly) {
  GatewayFixture f({30s, 200ms, 400ms});
  f.market.post("gateway/options", Json{{"rejectUpgrade", 503}});
  f.sign_in_and_start();
  ASSERT_EQ(f.events->nth("gateway", 0), Json({{"connected", false}}));
  f.logout();
  const auto attempts = f.market.get("events?kind=upgrade").size();
  EXPECT_FALSE(f.events->nth("gateway", 1, 700ms)) << "no further gateway event";
  EXPECT_EQ(f.market.get("events?kind=upgrade").size(), attempts) << "no further attempt";
  EXPECT_FALSE(f.state->gateway());
  EXPECT_FALSE(f.state->keys());
}

}  // namespace
}  // namespace pelko::gateway
