// A seller's whole road through a real app process: sign-in, probe, registration and sync against the fake
// marketplace, then a rented session that the marketplace announces over the gateway, served to a scripted buyer
// through the test relay, and ended by the order's end. Once for each provider.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/device.hpp"
#include "api/device_keys.hpp"
#include "cli/agent_fixture.hpp"
#include "helpers/async.hpp"
#include "helpers/fake_relay.hpp"
#include "helpers/headless.hpp"
#include "helpers/identity.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/process.hpp"
#include "noise/channel.hpp"
#include "noise/descriptor.hpp"
#include "noise/messages.hpp"

namespace pelko::seller {
namespace {

using namespace std::chrono_literals;
using cli::testing_support::fake_agent;
using testing::run_on;

// Wraps a value as a scenario step under "out", the form used beside the "call" steps that make
// the fake agent call a tool.
Json out(const Json& v) { return Json{{"out", v}}; }

// The code is sent to cli_probe and placed in order o-1, and the started event must report it
// back.
struct Provider {
  const char* code;
  Json scenario;  // the probe's turn, then two session turns that each call one tool
};

// Skips seller-session events of other kinds. Each wait lasts up to 30s, restarting after every
// event. On timeout it records a non-fatal failure and returns null, so the test goes on and later
// checks fail.
Json next_seller_event(testing::Headless& app, const std::string& kind) {
  while (auto e = app.wait_event("seller-session", 30s)) {
    if (json::str(*e, "kind") == kind) return (*e)["payload"];
  }
  ADD_FAILURE() << "no seller-session " << kind;
  return nullptr;
}

// Skips relay events that are not messages, and messages of other types. It returns nullopt once
// 30s pass with no event at all.
std::optional<Json> next_message(noise::RelayChannel& ch, const std::string& type) {
  while (auto e = ch.events.recv_blocking_for(30s)) {
    if (auto* m = std::get_if<noise::RelayEvent::Message>(&e->v)) {
      if (json::str(m->value, "type") == type) return m->value;
    }
  }
  return std::nullopt;
}

TEST(SellerRoad, RegisterSyncServeAndEndForEachProvider) {
  PELKO_NEEDS_FAKE_AGENTS();
  // Shared by both providers as the tool call of the session's second turn, so both should report
  // the same usage for it.
  const Json read_call = {{"call", {{"name", "read_file"}, {"arguments", {{"path", "a.txt"}}}}}};
  // Claude scenarios list "turns" after one "start" output. Codex scenarios list "runs", one per
  // agent process, and every session run opens with thread.started.
  const std::vector<Provider> providers = {
      {"claude-code",
       {{"start",
         {out({{"type", "system"},
               {"subtype", "init"},
               {"model", "m"},
               {"tools", {"mcp__ws__workspace_info", "mcp__ws__read_file"}}})}},
        {"turns",
         {{Json{{"call", {{"name", "workspace_info"}, {"arguments", Json::object()}}}},
           out({{"type", "result"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}})},
          {read_call, out({{"type", "result"}, {"usage", {{"input_tokens", 3}, {"output_tokens", 4}}}})}}}}},
      {"codex-cli",
       {{"runs",
         {{Json{{"call", {{"name", "workspace_info"}, {"arguments", Json::object()}}}},
           out({{"type", "turn.completed"}, {"usage", {{"input_tokens", 1}}}})},
          {out({{"type", "thread.started"}, {"thread_id", "T-1"}}),
           Json{{"call", {{"name", "workspace_info"}, {"arguments", Json::object()}}}},
           out({{"type", "turn.completed"}, {"usage", {{"input_tokens", 1}}}})},
          // On "exec resume" Codex reports the thread's totals: this turn's own 3 input tokens after the first's 1.
          {out({{"type", "thread.started"}, {"thread_id", "T-1"}}), read_call,
           out({{"type", "turn.completed"}, {"usage", {{"input_tokens", 4}, {"output_tokens", 4}}}})}}}}},
  };
  // Each provider gets its own marketplace, relay, home folder and profile, so nothing carries
  // over between passes.
  for (const auto& p : providers) {
    SCOPED_TRACE(p.code);
    testing::Marketplace market;
    testing::FakeRelay relay;
    pelko::testing::TempDir home;
    // agent/ is both CLAUDE_CONFIG_DIR and the base of the fake Codex home, so either fake agent
    // reads this scenario.
    home.write("agent/scenario.json", json::dump(p.scenario));
    // relay.url("x") ends in "/x", and dropping those two characters leaves the relay's base URL
    // that sessions are opened under.
    const std::string relay_base = relay.url("x").substr(0, relay.url("x").size() - 2);
    // Queued before the app starts. It is announced only when the buyer opens a session on o-1.
    market.post("sessions", Json{{"relayUrl", relay_base},
                                 {"order", {{"orderId", "o-1"}, {"orderNo", "PK-1"}, {"providerCode", p.code}}}});

    const std::string profile = testing::fresh_profile();
    // PATH puts the fake agents ahead of /usr/bin and /bin, so the probe and the session start the
    // fixtures rather than any installed CLI.
    testing::Headless app({{"HOME", home.path().string()},
                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                           {"PELKO_PROFILE", profile},
                           {"PELKO_API_URL", market.url() + "/"},
                           {"PATH", testing::fixture_dir("agents").string() + ":/usr/bin:/bin"},
                           {"CLAUDE_CONFIG_DIR", (home.path() / "agent").string()},
                           {"CODEX_HOME", testing::fake_codex_home(home.path() / "agent").string()},
                           {"PELKO_BRIDGE_EXE", cli::testing_support::kBridgeExe}});
    // Sign-in has to come first, because probe, registration and state act for the signed-in
    // seller.
    auto signed_in = app.call("login", {{"email", "bob@example.com"}, {"password", "hunter2"}, {"totp", "123456"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.error;
    // Given 60s because the probe runs the fake agent through the scenario's first turn.
    auto probed = app.call("cli_probe", {{"providerCode", p.code}}, 60s);
    ASSERT_TRUE(probed.ok) << probed.error;
    EXPECT_EQ(probed.result["probePassed"], true) << probed.result.dump();
    // The probe report is passed back unchanged as the registration's evidence.
    auto registered = app.call("seller_register", {{"displayName", "Máy B"}, {"reports", {probed.result}}});
    ASSERT_TRUE(registered.ok) << registered.error;
    EXPECT_EQ(registered.result["machine"]["installations"][0]["status"], "Verified");
    auto state = app.call("seller_state");
    ASSERT_EQ(state.result["sources"].size(), 1u);
    EXPECT_EQ(state.result["sources"][0]["status"], "Available");
    // At least one heartbeat shows the app's gateway connection is up before the buyer opens the
    // session that the marketplace announces over it.
    market.wait_for("frames", "type=heartbeat&dir=in", 1);

    // The buyer: a registered device of alice's.
    runtime::Runtime rt{2, 2};
    api::ApiClient buyer_api;
    buyer_api.base_url = market.url();
    // Alice signs in with no TOTP code and no device yet. The device is registered next with the
    // returned access token.
    auto login = run_on(rt, api::send_request(buyer_api, "POST", "/api/v1/auth/login",
                                              Json{{"email", "alice@example.com"},
                                                   {"password", "correct horse"},
                                                   {"totpCode", nullptr},
                                                   {"deviceId", nullptr}},
                                              std::nullopt));
    auto token = json::str(*login, "accessToken");
    // The public halves go to the marketplace as the device's keys. The private key-exchange half
    // later keys the buyer's end of the Noise channel.
    auto keys = *api::generate_device_keys();
    auto device = run_on(rt, api::send_request(buyer_api, "POST", "/api/v1/devices",
                                               Json{{"name", "b"},
                                                    {"os", "Linux"},
                                                    {"appVersion", "1.0.3"},
                                                    {"identityPub", encoding::base64_encode(keys.signing_public)},
                                                    {"kxPub", encoding::base64_encode(keys.kx_public)}},
                                               token));
    auto opened = run_on(rt, api::send_request(buyer_api, "POST", "/api/v1/orders/o-1/sessions",
                                               Json{{"deviceId", json::str(*device, "deviceId")}}, token));
    ASSERT_TRUE(opened.ok());
    const std::string session_id = json::str(*opened, "sessionId");
    Json started = next_seller_event(app, "started");
    EXPECT_EQ(started["sessionId"], session_id);
    EXPECT_EQ(started["provider"], p.code);

    // The descriptor arrives as a JSON string inside the response, so it is parsed a second time.
    auto descriptor = *json::parse(json::str(*opened, "descriptor"));
    noise::RelayParams params;
    params.relay_url = json::str(*opened, "relayUrl");
    params.ticket = json::str(*opened, "ticket");
    std::copy_n(keys.kx_private.begin(), 32, params.own_private_key.begin());
    params.peer_public_key = *noise::decode_key32(json::str(descriptor, "sellerKxPub"));
    // Both ends must use the same prologue, here the session id bytes, or the handshake fails.
    params.prologue.assign(session_id.begin(), session_id.end());
    params.ticket_source = []() -> boost::asio::awaitable<Result<std::string>> { co_return std::string("b"); };
    // The buyer starts the handshake and the seller's app answers it.
    params.initiator = true;
    auto buyer = noise::start_channel(rt.executor(), std::move(params));
    // Nothing is sent before "ready", which marks the channel as usable.
    ASSERT_TRUE(next_message(buyer, "ready"));
    buyer.outgoing.send(noise::msg::hello(std::nullopt));
    // Each turn expects exactly one tool call. The buyer answers it, then drains events until
    // turn_completed or a 30s silence.
    for (const char* turn : {"t1", "t2"}) {
      buyer.outgoing.send(noise::msg::user_turn(turn, "làm đi", {{"image/png", "iVBORw0KGgo="}}));
      auto call = next_message(buyer, "tool_call");
      ASSERT_TRUE(call) << turn;
      buyer.outgoing.send(noise::msg::tool_result(json::str(*call, "callId"), true, "os: Linux"));
      while (auto e = next_message(buyer, "event")) {
        if (json::str((*e)["event"], "kind") == "turn_completed") break;
      }
    }
    // One usage frame per turn. The second must carry 3 for both providers: Codex reports a total
    // of 4, minus the first turn's 1 gives 3.
    auto usage = market.wait_for("frames", "type=session.usage&dir=in", 2);
    EXPECT_EQ(usage[1]["frame"]["payload"]["inputTokens"], 3);
    EXPECT_EQ(usage[1]["frame"]["payload"]["sessionId"], session_id);
    market.wait_for("frames", "type=session.event&dir=in", 1);

    // Ending the order should end the seller's session with reason order-ended.
    ASSERT_TRUE(run_on(rt, api::send_request(buyer_api, "POST", "/api/v1/orders/o-1/end", Json::object(), token)).ok());
    EXPECT_EQ(next_seller_event(app, "ended"), (Json{{"sessionId", session_id}, {"reason", "order-ended"}}));
    bool ended_frame = false;
    // Polls up to 250 times at 20ms, about 5s, for the ended report to reach the marketplace.
    for (int i = 0; i < 250 && !ended_frame; ++i) {
      for (const auto& f : market.get("frames?type=session.event&dir=in"))
        ended_frame |= f["frame"]["payload"]["data"] == Json{{"reason", "order-ended"}};
      if (!ended_frame) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(ended_frame);
    // Only the session's own work folder is removed; the sessions folder stays.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / ("Pelko-" + profile) / "sessions" / session_id));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / ("Pelko-" + profile) / "sessions"));
    EXPECT_EQ(testing::processes_naming(session_id), 0) << "the agent and its bridge are gone";
    // The channel is closed before the app is asked to exit, and the app must exit with code 0.
    buyer.close.send(noise::CloseSignal{});
    EXPECT_EQ(app.finish(), 0);
  }
}

}  // namespace
}  // namespace pelko::seller
