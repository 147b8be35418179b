// The seller session engine against a scripted buyer: a real relay channel through the test relay, the fake
// agents through the real bridge, the fake marketplace for tickets.
#include "seller/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <set>

#include "api/credentials.hpp"
#include "api/device_keys.hpp"
#include "bridge/client.hpp"
#include "bridge/line_io.hpp"
#include "cli/agent_fixture.hpp"
#include "helpers/async.hpp"
#include "helpers/fake_relay.hpp"
#include "helpers/identity.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/native_examples.hpp"
#include "helpers/p256.hpp"
#include "helpers/process.hpp"
#include "helpers/raw_peer.hpp"
#include "noise/messages.hpp"
#include "noise/primitives.hpp"
#include "seller/resources.hpp"
#include "seller/session_start.hpp"
#include "seller/session_state.hpp"
#include "seller/sessions_dir.hpp"
#include "state/app_state.hpp"
#include "support/lines.hpp"

namespace pelko::seller {
namespace {

using namespace std::chrono_literals;
using cli::testing_support::fake_agent;
using testing::run_on;
using testing::ScopedEnv;

// An app handle that keeps every "seller-session" event.
class Recorder final : public lib::AppHandle {
 public:
  // Sending half of the queue that emit_text feeds. Tests read the other half, rx, from the test
  // thread with recv_blocking_for, so events cross from the session's executor to the test without
  // further locking.
  runtime::Sender<Json> tx;
  runtime::Receiver<Json> rx;
  // queue() returns the sender and receiver together. The structured binding is moved into members
  // that were already default-constructed, so both halves live as long as the Recorder.
  Recorder() {
    auto [t, r] = runtime::queue<Json>();
    tx = std::move(t);
    rx = std::move(r);
  }
  // Only "seller-session" events are kept; any other event name is dropped. The payload text is
  // parsed back into Json so that tests compare structured values, not strings.
  void emit_text(std::string_view event, std::string payload) override {
    if (event == "seller-session") tx.send(*json::parse(payload));
  }
};

// A P-256 key made for this run, standing in for the marketplace's descriptor key.
struct ServerKey {
  // A fresh key is generated when a rig is built and freed in the destructor. Signatures therefore
  // differ from run to run, and only this run's public key can check them.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ~ServerKey() { EVP_PKEY_free(key); }
  // The rig stores this PEM as the "server-descriptor-key" credential. The session checks
  // descriptor signatures against it.
  std::string pem() const { return testing::public_pem(key); }
  // Signs the exact descriptor text and base64-encodes the signature. Because the payload carries
  // the text and the signature side by side, any change to the text after signing must fail the
  // check, as the tampered case shows.
  std::string sign(const std::string& text) const {
    return encoding::base64_encode(std::span<const std::uint8_t>(testing::p256_sign(key, text)));
  }
};

// Members are built in declaration order, and that order matters: the environment variables are
// set before the marketplace, relay and runtime exist, and state_for reads market.url(), so market
// must come before state.
struct SessionRig {
  // Each rig gets a profile of its own for its whole life, so credentials and state it writes are
  // scoped to that profile.
  ScopedEnv profile{"PELKO_PROFILE", testing::fresh_profile()};
  pelko::testing::TempDir home;
  // The fake agents are pointed at the temporary home. Tests write scenario.json there and read
  // back what the agents leave behind: stdin.jsonl, argv.json, runs, calls.jsonl and orphan.pid.
  ScopedEnv claude_home{"CLAUDE_CONFIG_DIR", home.path().string()};
  ScopedEnv codex_home{"CODEX_HOME", testing::fake_codex_home(home.path()).string()};
  ScopedEnv bridge_exe{"PELKO_BRIDGE_EXE", cli::testing_support::kBridgeExe};
  testing::Marketplace market;
  testing::FakeRelay relay;
  // Sessions, relay channels and helper coroutines all run on this runtime. The test thread only
  // blocks on futures and queues, so session code never runs on the test thread.
  runtime::Runtime rt{2, 2};
  ServerKey server;
  // The seller's device keys. kx_public is sent in the descriptor as sellerKxPub and is also the
  // peer key the buyer's channel expects.
  api::DeviceKeys keys = *api::generate_device_keys();
  // The buyer's X25519 private key. Its public half goes into the descriptor as buyerKxPub, so the
  // seller can authenticate the buyer that connect_buyer starts.
  noise::Key32 buyer_priv = noise::x25519_generate();
  std::shared_ptr<Recorder> page = std::make_shared<Recorder>();
  std::shared_ptr<state::AppState> state = testing::state_for(market.url());
  // Receiving end of the gateway's frame queue. Everything the session would send to the
  // marketplace (session.event, session.usage) lands here in order.
  runtime::Receiver<Json> frames;
  gateway::GatewayHandle gateway;
  // Empty until connect_buyer runs. Helpers that read buyer->events must not be called before it.
  std::optional<noise::RelayChannel> buyer;

  // Logs in against the fake marketplace and stores the auth result, so later API calls such as
  // ticket fetches are authorized. Then it stores the descriptor key and the device id "dev-s",
  // which a descriptor's sellerDeviceId must match.
  SessionRig() {
    auto reply = run_on(
        rt,
        api::send_request(
            state->api, "POST", "/api/v1/auth/login",
            Json{{"email", "bob@example.com"}, {"password", "hunter2"}, {"totpCode", "123456"}, {"deviceId", nullptr}},
            std::nullopt));
    EXPECT_TRUE(run_on(rt, api::store_auth(state->api, std::move(*api::parse_auth_result(*reply)))).ok());
    EXPECT_TRUE(api::credential_set("server-descriptor-key", server.pem()).ok());
    EXPECT_TRUE(api::credential_set("device-id", "dev-s").ok());
    // The session gets the sending half through the gateway handle; the rig keeps the receiving
    // half in frames.
    auto [ftx, frx] = runtime::queue<Json>();
    gateway.frames = std::move(ftx);
    frames = std::move(frx);
    // Three installations: inst-1 runs the fake Claude agent and inst-2 the fake Codex agent.
    // inst-x names a provider with no agent support and runs /bin/true; it drives the "unknown
    // provider" refusal.
    state->seller->installs.map["inst-1"] =
        InstallRecord{"inst-1", "claude-code", fake_agent("claude"), "2.0.14", true, true, true};
    state->seller->installs.map["inst-2"] =
        InstallRecord{"inst-2", "codex-cli", fake_agent("codex"), "0.46.0", true, true, true};
    state->seller->installs.map["inst-x"] = InstallRecord{"inst-x", "gemini-cli", "/bin/true", "1", true, true, true};
  }
  // Removes the two credentials the constructor set, so that the next rig starts from its own.
  ~SessionRig() {
    api::credential_delete("server-descriptor-key");
    api::credential_delete("device-id");
  }

  // The fake agents read scenario.json from the home folder. It must be written before the session
  // starts an agent, that is before the buyer's first turn.
  void scenario(const Json& s) { home.write("scenario.json", json::dump(s)); }

  // The defaults match the rig's setup, so the start succeeds. Passing another install or device
  // makes the start fail at the matching check.
  Json descriptor(const std::string& session, const std::string& install = "inst-1",
                  const std::string& device = "dev-s") {
    return Json{
        {"sessionId", session},
        {"orderId", "o-1"},
        {"orderNo", "PK-0001"},
        {"buyerDeviceId", "dev-b"},
        {"sellerDeviceId", device},
        {"buyerKxPub", encoding::base64_encode(std::span<const std::uint8_t>(*noise::x25519_public(buyer_priv)))},
        {"sellerKxPub", encoding::base64_encode(keys.kx_public)},
        {"providerCode", "claude-code"},
        {"installationId", install},
        {"endsAt", "2026-12-14T10:00:00Z"}};
  }
  // Signs the exact text that is sent, so signature and descriptor always agree unless a test
  // changes one of them. The relay URL is keyed by the session id, and the seller's first ticket
  // is "seller-1".
  Json payload(const Json& d) {
    const std::string text = json::dump(d);
    return Json{{"descriptor", text},
                {"descriptorSignature", server.sign(text)},
                {"relayUrl", relay.url(json::str(d, "sessionId"))},
                {"ticket", "seller-1"},
                {"sessionId", d["sessionId"]}};
  }

  // Spawns run_session on the runtime and returns a future of its Status. The future becomes ready
  // only when the session ends, whether it stops, is refused or fails.
  std::future<Status> start(Json payload) {
    return boost::asio::co_spawn(
        rt.executor(),
        run_session(page, state->api, keys, gateway, state->seller, std::move(payload), SessionOptions{}),
        boost::asio::use_future);
  }
  // Opens the buyer's side as the Noise initiator. The prologue is the session id's bytes and the
  // expected peer key is the seller's kx_public, so both ends must agree on both. Reconnects take
  // their ticket from ticket_source ("buyer-n"), and the short backoff lets the relay-drop test
  // reconnect quickly.
  void connect_buyer(const std::string& session) {
    noise::RelayParams p;
    p.relay_url = relay.url(session);
    p.ticket = "buyer-1";
    p.own_private_key = buyer_priv;
    std::copy_n(keys.kx_public.begin(), 32, p.peer_public_key.begin());
    p.prologue.assign(session.begin(), session.end());
    p.ticket_source = []() -> boost::asio::awaitable<Result<std::string>> { co_return std::string("buyer-n"); };
    p.initiator = true;
    noise::ChannelOptions o;
    o.backoff_unit = 5ms;
    o.backoff_cap = 40ms;
    buyer = noise::start_channel(rt.executor(), std::move(p), o);
  }
  // The buyer's next message (skipping channel state events), nullopt on time-out.
  std::optional<Json> next_message(std::chrono::milliseconds limit = 20s) {
    // The deadline is fixed once; each pass waits only for the time left, clamped to 0ms once it
    // has passed, so skipped state events do not extend the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto e = buyer->events.recv_blocking_for(
          end - std::chrono::steady_clock::now() > 0ms
              ? std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
              : 0ms);
      // An empty receive ends the wait with nullopt rather than looping until the deadline.
      if (!e) return std::nullopt;
      if (auto* m = std::get_if<noise::RelayEvent::Message>(&e->v)) return m->value;
    }
    return std::nullopt;
  }
  // The buyer's next message of that type; others are skipped.
  Json message_of(const std::string& type, std::chrono::milliseconds limit = 20s) {
    // Each call to next_message gets the full limit again. A steady stream of other message types
    // can therefore keep this loop running longer than the limit.
    while (auto m = next_message(limit)) {
      if (json::str(*m, "type") == type) return *m;
    }
    // The failure is recorded but the test goes on with a null Json. Callers that loop on
    // is_object() stop on that null instead of hanging.
    ADD_FAILURE() << "no " << type << " message";
    return nullptr;
  }
  Json last_event;  // the whole of the last event page_event returned
  // Events of other kinds are consumed and lost. Successive page_event and status calls must
  // therefore ask for events in the order the session emits them.
  Json page_event(const std::string& kind) {
    while (auto e = page->rx.recv_blocking_for(20s)) {
      if (json::str(*e, "kind") == kind) {
        last_event = *e;
        return (*e)["payload"];
      }
    }
    ADD_FAILURE() << "no page event " << kind;
    return nullptr;
  }
  // Waits for a "status" page event with that state.
  bool status(const std::string& state) {
    // Like page_event, this consumes every event up to the match. Asking for "cli-started" after
    // "quota-exhausted" has passed would time out.
    while (auto e = page->rx.recv_blocking_for(20s)) {
      if (json::str(*e, "kind") == "status" && (*e)["payload"]["state"] == state) return true;
    }
    return false;
  }
  // An empty event name matches any frame of that type. Frames skipped on the way are dropped for
  // later calls.
  Json frame(const std::string& type, const std::string& event = "") {
    while (auto f = frames.recv_blocking_for(20s)) {
      if (json::str(*f, "type") == type && (event.empty() || (*f)["payload"]["event"] == event)) return *f;
    }
    ADD_FAILURE() << "no frame " << type << " " << event;
    return nullptr;
  }
  // Checks the session registry under its lock on the runtime. The coroutine lambda has no
  // captures; the runtime and the id are passed as parameters, so the id is copied into the
  // coroutine frame.
  bool registered(const std::string& id) {
    return run_on(rt, [](SellerRuntime& s, std::string i) -> boost::asio::awaitable<bool> {
      auto m = co_await s.sessions.lock();
      co_return m->contains(i);
    }(*state->seller, id));
  }
};

// Wraps a line for the fake agent to print. Other scenario steps use keys such as call, exit,
// sleep, apiError, orphan, thread, fail and completed.
Json out(const Json& v) { return Json{{"out", v}}; }

// The scenario's one turn calls read_file, which the buyer answers, then calls the unknown tool
// "nope", then reports usage of 5 input and 2 output tokens.
TEST(SellerSession, ServesTurnsAndToolCallsThenStops) {
  PELKO_NEEDS_FAKE_AGENTS();
  SessionRig rig;
  rig.scenario(
      {{"start",
        {out({{"type", "system"}, {"subtype", "init"}, {"model", "fake-1"}, {"tools", {"mcp__ws__read_file"}}})}},
       {"turns",
        {{Json{{"call", {{"name", "read_file"}, {"arguments", {{"path", "a.txt"}}}}}},
          Json{{"call", {{"name", "nope"}, {"arguments", Json::object()}}}},
          out({{"type", "result"}, {"usage", {{"input_tokens", 5}, {"output_tokens", 2}}}})}}}});
  // The "started" page event carries the order number, provider and end time taken from the
  // descriptor. The session is registered and its folder holds the MCP configuration before any
  // buyer connects.
  auto done = rig.start(rig.payload(rig.descriptor("s-1")));
  EXPECT_EQ(rig.page_event("started"), (Json{{"sessionId", "s-1"},
                                             {"orderNo", "PK-0001"},
                                             {"provider", "claude-code"},
                                             {"endsAt", "2026-12-14T10:00:00Z"}}));
  EXPECT_TRUE(rig.registered("s-1"));
  const auto folder = sessions_dir() / "s-1";
  EXPECT_TRUE(std::filesystem::exists(folder / "pelko-mcp.json"));

  // The ready message reports the provider and the installation's version, "2.0.14" from inst-1.
  // The marketplace then gets "active" and the page gets "connected".
  rig.connect_buyer("s-1");
  EXPECT_EQ(rig.message_of("ready"), (Json{{"type", "ready"}, {"provider", "claude-code"}, {"version", "2.0.14"}}));
  EXPECT_EQ(rig.frame("session.event", "active")["payload"]["data"], Json::object());
  EXPECT_EQ(rig.page_event("status")["state"], "connected");

  // The handoff sent in hello is expected inside the first turn's prompt, wrapped by
  // with_preamble, as checked against stdin.jsonl further down.
  rig.buyer->outgoing.send(Json{{"type", "hello"}, {"os", "Linux"}, {"handoff", "Đã sửa a.txt."}});
  rig.buyer->outgoing.send(noise::msg::user_turn("t1", "đọc a.txt", {{"image/png", "iVBORw0KGgo="}}));
  EXPECT_EQ(rig.page_event("status")["state"], "cli-started");
  Json call = rig.message_of("tool_call");
  EXPECT_EQ(call["tool"], "read_file");
  EXPECT_EQ(call["args"], (Json{{"path", "a.txt"}}));
  // An answer with a call id nobody asked for goes first. It is expected to change nothing; the
  // real answer after it is what the agent gets.
  rig.buyer->outgoing.send(noise::msg::tool_result("unknown-id", true, "ignored"));
  rig.buyer->outgoing.send(noise::msg::tool_result(call["callId"], true, "1: hello"));

  // Event kinds are collected up to turn_completed. The cap of ten stops the loop if that never
  // arrives.
  std::vector<std::string> kinds;
  while (true) {
    Json m = rig.message_of("event");
    kinds.push_back(json::str(m["event"], "kind"));
    if (kinds.back() == "assistant_text") {
      EXPECT_NE(json::str(m["event"], "text").find(":"), std::string::npos);
    }
    if (kinds.back() == "turn_completed" || kinds.size() > 10) break;
  }
  // Exactly two assistant texts and one completion, with a single tool_call seen by the buyer,
  // mean that "nope" was answered by the seller side alone.
  EXPECT_EQ(kinds, (std::vector<std::string>{"assistant_text", "assistant_text", "turn_completed"}))
      << "the unknown tool was answered without the buyer";
  // The model comes from the agent's init line. cachedInputTokens is 0 because the agent reported
  // none.
  EXPECT_EQ(rig.frame("session.usage")["payload"], (Json{{"sessionId", "s-1"},
                                                         {"turnId", "t1"},
                                                         {"model", "fake-1"},
                                                         {"inputTokens", 5},
                                                         {"cachedInputTokens", 0},
                                                         {"outputTokens", 2}}));

  // The first line of stdin.jsonl is the first turn as the agent received it. After dump(),
  // newlines are escaped, hence the "\\n" in the text searched for.
  const auto first_line = testing::read_file(rig.home.path() / "stdin.jsonl");
  auto turn = json::parse(first_line.substr(0, first_line.find('\n'))).value_or(Json());
  const std::string sent = turn.dump();
  EXPECT_NE(sent.find("Bối cảnh từ phiên làm việc trước:\\nĐã sửa a.txt.\\n\\n---\\nYêu cầu hiện tại:\\nđọc a.txt"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("iVBORw0KGgo="), std::string::npos) << "the image reaches the agent";

  // After the stop, the page and the marketplace each hear "ended" with the same reason. The run
  // future resolves ok, the registry no longer holds the session, and its folder is gone.
  EXPECT_TRUE(run_on(rig.rt, stop_session(*rig.state->seller, "s-1", "seller-stopped")));
  EXPECT_EQ(rig.page_event("ended"), (Json{{"sessionId", "s-1"}, {"reason", "seller-stopped"}}));
  EXPECT_EQ(rig.frame("session.event", "ended")["payload"]["data"], (Json{{"reason", "seller-stopped"}}));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  EXPECT_FALSE(rig.registered("s-1"));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Turn one fails with a text that matches the case-insensitive quota pattern, which raises
// provider_limited. Turn two answers "A2" and reports usage, so the provider recovers. Turn three
// exits the agent, and turn four needs a new agent.
TEST(SellerSession, ProviderLimitsAndAnAgentRestartWithTheHistory) {
  PELKO_NEEDS_FAKE_AGENTS();
  SessionRig rig;
  rig.state->seller->quota_patterns.map["claude-code"] = {"(?i)rate limit"};
  rig.scenario({{"turns",
                 {{out({{"type", "result"}, {"is_error", true}, {"result", "Rate limit reached"}})},
                  {out({{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "A2"}}}}}}}),
                   out({{"type", "result"}, {"usage", {{"output_tokens", 1}}}})},
                  {Json{{"exit", 0}}}}}});
  auto done = rig.start(rig.payload(rig.descriptor("s-8")));
  rig.connect_buyer("s-8");
  rig.message_of("ready");
  rig.buyer->outgoing.send(noise::msg::user_turn("t1", "one", {}));
  // status() consumes events in order, so "cli-started" has to come before "quota-exhausted" for
  // both to be found.
  EXPECT_EQ(rig.frame("session.event", "provider_limited")["payload"]["data"], Json::object());
  EXPECT_TRUE(rig.status("cli-started"));
  EXPECT_TRUE(rig.status("quota-exhausted"));
  rig.buyer->outgoing.send(noise::msg::user_turn("t2", "two", {}));
  EXPECT_EQ(rig.frame("session.usage")["payload"]["turnId"], "t2");
  rig.frame("session.event", "provider_recovered");
  rig.buyer->outgoing.send(noise::msg::user_turn("t3", "three", {}));
  Json failed;
  // Reads events until a crash failure arrives. A null Json from a time-out also ends the loop,
  // because it is not an object.
  do failed = rig.message_of("event")["event"];
  while (failed.is_object() && failed["error_kind"] != "crash");
  rig.buyer->outgoing.send(noise::msg::user_turn("t4", "four", {}));
  EXPECT_TRUE(rig.status("cli-started")) << "a new agent replaces the one that ended";
  // The new agent reads the same scenario from its start, so its first turn is the rate-limit one
  // again; this frame shows that the restart really played a turn.
  ASSERT_TRUE(rig.frame("session.event", "provider_limited").is_object()) << "the new agent played its first turn";
  const auto lines = testing::read_file(rig.home.path() / "stdin.jsonl");
  // rfind starts one byte before the end to skip the trailing newline and find the start of the
  // last line. For example, with "a\nb\n" (size 4) it finds the '\n' at index 1, and the substring
  // from 2 is "b\n".
  const auto last = json::parse(lines.substr(lines.rfind('\n', lines.size() - 2) + 1)).value_or(Json()).dump();
  // Turn one has no AI line because it failed on the limit, and turn three has none because the
  // agent exited. Turn two keeps its answer A2.
  EXPECT_NE(last.find("## Lượt trao đổi trước khi CLI khởi động lại\\n- User: one\\n- User: two\\n  AI: A2\\n"
                      "- User: three\\n\\n\\n---\\nYêu cầu hiện tại:\\nfour"),
            std::string::npos)
      << last;
  run_on(rig.rt, stop_session(*rig.state->seller, "s-8", "seller-stopped"));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

// A Claude turn that fails on an API error leaves no answer in the history a new agent is told of: the CLI writes
// the error as a message of its own, and that is not the agent's answer.
TEST(SellerSession, AFailedTurnIsNotReplayedAsAnAnswer) {
  // The first turn ends in an API error line. The test expects it to reach the buyer as one
  // turn_failed of kind "unknown" and to leave no answer in the history.
  PELKO_NEEDS_FAKE_AGENTS();
  SessionRig rig;
  rig.scenario({{"turns",
                 {{Json{{"apiError", "API Error: 529 Overloaded. This is a server-side issue."}}},
                  {out({{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "A2"}}}}}}}),
                   Json{{"result", {{"usage", {{"output_tokens", 1}}}}}}},
                  {Json{{"exit", 0}}}}}});
  auto done = rig.start(rig.payload(rig.descriptor("s-12")));
  rig.connect_buyer("s-12");
  rig.message_of("ready");
  rig.buyer->outgoing.send(noise::msg::user_turn("t1", "one", {}));
  // The buyer reads the failure once, as a failed turn, and no answer.
  Json first = rig.message_of("event")["event"];
  while (first["kind"] == "session_init") first = rig.message_of("event")["event"];
  EXPECT_EQ(first, (Json{{"kind", "turn_failed"},
                         {"turn_id", "t1"},
                         {"error_kind", "unknown"},
                         {"message", "API Error: 529 Overloaded. This is a server-side issue."}}));
  rig.buyer->outgoing.send(noise::msg::user_turn("t2", "two", {}));
  EXPECT_EQ(rig.frame("session.usage")["payload"]["turnId"], "t2");
  rig.buyer->outgoing.send(noise::msg::user_turn("t3", "three", {}));
  Json failed;
  do failed = rig.message_of("event")["event"];
  while (failed.is_object() && failed["error_kind"] != "crash");
  rig.buyer->outgoing.send(noise::msg::user_turn("t4", "four", {}));
  EXPECT_TRUE(rig.status("cli-started"));
  // The "cli-started" status can arrive before the new agent has read its first turn, so the test
  // waits until "four" is in stdin.jsonl before reading it.
  EXPECT_TRUE(testing::eventually(
      [&] { return testing::read_file(rig.home.path() / "stdin.jsonl").find("four") != std::string::npos; }));
  const auto lines = testing::read_file(rig.home.path() / "stdin.jsonl");
  const auto last = json::parse(lines.substr(lines.rfind('\n', lines.size() - 2) + 1)).value_or(Json()).dump();
  EXPECT_NE(last.find("## Lượt trao đổi trước khi CLI khởi động lại\\n- User: one\\n- User: two\\n  AI: A2\\n"
                      "- User: three\\n"),
            std::string::npos)
      << last;
  // The error text must not appear anywhere in the replayed prompt, neither as an answer nor
  // otherwise.
  EXPECT_EQ(last.find("529"), std::string::npos) << last;
  run_on(rig.rt, stop_session(*rig.state->seller, "s-12", "seller-stopped"));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

// Codex writes an "error" and a "turn.failed" line for one failure: the marketplace hears of one limit, the page of
// one status change, the buyer of one failed turn.
TEST(SellerSession, OneCodexFailureIsOneLimit) {
  // The first Codex run fails with a usage-limit message and the second completes on the same
  // thread. One failure should count once toward the marketplace, the page and the buyer.
  PELKO_NEEDS_FAKE_AGENTS();
  SessionRig rig;
  rig.scenario({{"runs",
                 {{Json{{"thread", "T-1"}}, Json{{"fail", "You've hit your usage limit. Try again in 3 days."}}},
                  {Json{{"thread", "T-1"}}, Json{{"completed", {{"input_tokens", 3}}}}}}}});
  auto done = rig.start(rig.payload(rig.descriptor("s-13", "inst-2")));
  rig.connect_buyer("s-13");
  rig.message_of("ready");
  rig.buyer->outgoing.send(noise::msg::user_turn("t1", "one", {}));
  // This call consumes the first provider_limited frame. The loop below then counts any further
  // one up to the next turn's usage.
  rig.frame("session.event", "provider_limited");
  rig.buyer->outgoing.send(noise::msg::user_turn("t2", "two", {}));
  // Every frame up to the next turn's usage: no second limit on the way.
  int limited = 0;
  for (;;) {
    auto f = rig.frames.recv_blocking_for(20s);
    ASSERT_TRUE(f.has_value()) << "no usage frame";
    if ((*f)["payload"]["event"] == "provider_limited") ++limited;
    if (json::str(*f, "type") == "session.usage") break;
  }
  EXPECT_EQ(limited, 0);
  // The page queue has not been read yet in this test, so draining it without waiting sees every
  // event emitted so far.
  int quota_statuses = 0;
  while (auto e = rig.page->rx.recv_blocking_for(0ms))
    quota_statuses += json::str(*e, "kind") == "status" && (*e)["payload"]["state"] == "quota-exhausted";
  EXPECT_EQ(quota_statuses, 1);
  int failures = 0;
  for (;;) {
    // Buyer messages are also unread since ready, so counting up to turn_completed covers the
    // failure of t1 as well.
    auto m = rig.next_message();
    ASSERT_TRUE(m.has_value());
    const Json& e = (*m)["event"];
    if (json::str(*m, "type") != "event") continue;
    failures += e["kind"] == "turn_failed";
    if (e["kind"] == "turn_completed") break;
  }
  EXPECT_EQ(failures, 1);
  run_on(rig.rt, stop_session(*rig.state->seller, "s-13", "seller-stopped"));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

// The init line lists Bash next to the allowed MCP tool. The turn only sleeps, so the session can
// end only through the tool check, not because a turn finished.
TEST(SellerSession, ForbiddenToolEndsWithTheSecurityReason) {
  PELKO_NEEDS_FAKE_AGENTS();
  SessionRig rig;
  rig.scenario({{"start", {out({{"type", "system"}, {"subtype", "init"}, {"tools", {"Bash", "mcp__ws__read_file"}}})}},
                {"turns", {{Json{{"sleep", 5000}}}}}});
  auto done = rig.start(rig.payload(rig.descriptor("s-2")));
  rig.connect_buyer("s-2");
  rig.message_of("ready");
  rig.buyer->outgoing.send(noise::msg::user_turn("t1", "hi", {}));
  EXPECT_EQ(rig.message_of("notice"), (Json{{"type", "notice"},
                                            {"level", "error"},
                                            {"message", "Phiên bị dừng vì CLI cố dùng công cụ không được phép."}}));
  // The page reason names the tool itself ("security:Bash"), while the marketplace frame below
  // uses a fixed reason and names the tool in its own field.
  EXPECT_EQ(rig.page_event("ended")["reason"], "security:Bash");
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // The frames are drained only after the run future is ready, so every frame is already queued,
  // and exactly one of them must be "ended".
  int ended = 0;
  while (auto f = rig.frames.recv_blocking_for(0ms)) {
    if ((*f)["payload"]["event"] == "ended") {
      ++ended;
      EXPECT_EQ((*f)["payload"]["data"], (Json{{"reason", "security:forbidden-tool"}, {"tool", "Bash"}}));
    }
  }
  EXPECT_EQ(ended, 1);
}

// No agent is started here, so the fake agents are not required. Each case breaks exactly one
// thing and keeps everything else valid, so each refusal text shows which check caught it.
TEST(SellerSession, StartChecksRefuseInOrder) {
  SessionRig rig;
  struct Case {
    const char* name;
    Json payload;
    std::string error;
  };
  // The signature belongs to the s-3 text, but the descriptor is swapped for the s-4 text, so only
  // the signature check can fail.
  Json tampered = rig.payload(rig.descriptor("s-3"));
  tampered["descriptor"] = json::dump(rig.descriptor("s-4"));
  const std::vector<Case> cases = {
      {"no descriptor", Json{{"sessionId", "s-3"}}, "descriptor"},
      {"descriptor not a text", Json{{"descriptor", 5}}, "descriptor"},
      {"bad signature", tampered, "Chữ ký phiên không hợp lệ – từ chối kết nối."},
      {"other device", rig.payload(rig.descriptor("s-3", "inst-1", "dev-other")),
       "session not addressed to this device"},
      {"unknown installation", rig.payload(rig.descriptor("s-3", "inst-9")), "CLI source not found on this machine"},
      {"unknown provider", rig.payload(rig.descriptor("s-3", "inst-x")), "unknown provider"},
      {"path in the id", rig.payload(rig.descriptor("../s-3")), "invalid session id"},
      {"id too long", rig.payload(rig.descriptor(std::string(129, 'a'))), "invalid session id"},
  };
  // get() blocks until run_session returns, which a refused start does without a buyer.
  for (const auto& c : cases) {
    auto r = rig.start(c.payload).get();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  // A refused start leaves no session folder and emits no page event; reporting is left to
  // seller_session_task.
  EXPECT_FALSE(std::filesystem::exists(sessions_dir() / "s-3"));
  EXPECT_FALSE(rig.page->rx.recv_blocking_for(0ms)) << "a failed start emits nothing itself";
}

// The second start with the same id is refused while the first runs. The first keeps its folder
// and its registration.
TEST(SellerSession, DuplicateStartIsRefusedAndTheFirstKeepsItsFolder) {
  SessionRig rig;
  auto first = rig.start(rig.payload(rig.descriptor("s-5")));
  rig.page_event("started");
  auto second = rig.start(rig.payload(rig.descriptor("s-5"))).get();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "session already running");
  EXPECT_TRUE(std::filesystem::exists(sessions_dir() / "s-5" / "pelko-mcp.json"));
  EXPECT_TRUE(rig.registered("s-5"));
  // For this stop with the reason "security:test", the page hears "ended", but no frame drained
  // afterwards carries event "ended".
  run_on(rig.rt, stop_session(*rig.state->seller, "s-5", "security:test"));
  EXPECT_EQ(rig.page_event("ended")["reason"], "security:test");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  while (auto f = rig.frames.recv_blocking_for(0ms)) EXPECT_NE((*f)["payload"]["event"], "ended");
}

// seller_session_task reports a refused start on the page as an "error" event, checked against the
// stored native example. It also sends the marketplace an "ended" frame with the refusal in its
// reason.
TEST(SellerSession, TaskReportsAFailedStart) {
  SessionRig rig;
  run_on(rig.rt, seller_session_task(rig.page, rig.state->api, rig.state->seller, rig.gateway,
                                     Json{{"sessionId", "s-6"}}, rig.keys));
  EXPECT_EQ(rig.page_event("error"), (Json{{"message", "descriptor"}}));
  testing::check_native_example("seller-session/error", rig.last_event);
  EXPECT_EQ(
      rig.frame("session.event", "ended")["payload"],
      (Json{{"sessionId", "s-6"}, {"event", "ended"}, {"data", {{"reason", "seller-start-failed: descriptor"}}}}));
  // With no sessionId in the payload, the page still gets the error but the marketplace gets
  // nothing, since there is no session to name.
  run_on(rig.rt,
         seller_session_task(rig.page, rig.state->api, rig.state->seller, rig.gateway, Json::object(), rig.keys));
  EXPECT_EQ(rig.page_event("error"), (Json{{"message", "descriptor"}}));
  EXPECT_FALSE(rig.frames.recv_blocking_for(200ms)) << "without a session id nothing goes to the marketplace";
}

// The relay command drops the session's connection. The buyer's channel reconnects with its
// ticket_source, and the seller is expected to fetch a fresh ticket from the marketplace before it
// resumes.
TEST(SellerSession, RelayDropSuspendsAndResumes) {
  PELKO_NEEDS_FAKE_AGENTS();
  SessionRig rig;
  auto done = rig.start(rig.payload(rig.descriptor("s-7")));
  rig.connect_buyer("s-7");
  rig.message_of("ready");
  rig.frame("session.event", "active");
  rig.relay.command({{"op", "drop_session"}, {"session", "/s-7"}});
  EXPECT_EQ(rig.frame("session.event", "suspended")["payload"]["data"], (Json{{"side", "buyer"}}));
  rig.frame("session.event", "resumed");
  rig.message_of("ready");
  EXPECT_FALSE(rig.market.requests("/api/v1/sessions/s-7/tickets").empty()) << "the seller fetched a fresh ticket";
  run_on(rig.rt, stop_session(*rig.state->seller, "s-7", "server"));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

// RawPeer sends raw text, so messages can be nested 100000 arrays deep. Each one is expected to be
// ignored without ending the session, and the ordinary turn sent afterwards must still complete.
TEST(SellerSession, MessagesNestedTooDeepAreIgnoredAndTheNextTurnServed) {
  PELKO_NEEDS_FAKE_AGENTS();
  SessionRig rig;
  rig.scenario({{"start", {out({{"type", "system"}, {"subtype", "init"}, {"model", "fake-1"}})}},
                {"turns", {{out({{"type", "result"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}})}}}});
  auto done = rig.start(rig.payload(rig.descriptor("s-9")));
  std::array<std::uint8_t, 32> seller_pub{};
  std::copy_n(rig.keys.kx_public.begin(), 32, seller_pub.begin());
  // The same keys and prologue as connect_buyer are used, with the buyer again as initiator, so
  // the handshake matches what the seller expects.
  testing::RawPeer buyer(rig.rt, rig.relay.url("s-9"), rig.buyer_priv, seller_pub, "s-9", /*initiator=*/true);
  ASSERT_TRUE(buyer.wait_secure());
  auto ready = buyer.next_text();
  ASSERT_TRUE(ready);
  EXPECT_EQ(json::str(*json::parse(*ready), "type"), "ready");

  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text : {R"({"type":"hello","os":"Linux","handoff":)" + nested + "}",
                                  R"({"type":"user_turn","turnId":"t0","text":"x","images":)" + nested + "}",
                                  R"({"type":"tool_result","callId":"c","ok":true,"content":)" + nested + "}"})
    ASSERT_TRUE(buyer.send_text(text));
  ASSERT_TRUE(buyer.send_text(json::dump(noise::msg::user_turn("t1", "hi", {}))));
  for (;;) {
    auto text = buyer.next_text();
    ASSERT_TRUE(text) << "the turn after the bad messages was not served";
    auto message = json::parse(*text);
    if (message && json::str(*message, "type") == "event" && json::str((*message)["event"], "kind") == "turn_completed")
      break;
  }
  run_on(rig.rt, stop_session(*rig.state->seller, "s-9", "server"));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

// The test stands in for the bridge process: args[1] is taken as the socket path and args[2] as
// the token, as the agent's MCP configuration names them. Two calls are left unanswered by the
// buyer.
TEST(SellerSession, ToolCallsStillWaitingAtTheEndAreAnsweredSessionEnded) {
  SessionRig rig;
  auto done = rig.start(rig.payload(rig.descriptor("s-9")));
  rig.connect_buyer("s-9");
  rig.message_of("ready");
  // The test plays the bridge process: the same socket and token that the agent's configuration names.
  const Json config = json::parse(testing::read_file(sessions_dir() / "s-9" / "pelko-mcp.json")).value_or(Json());
  const Json args = config["mcpServers"]["ws"]["args"];
  ASSERT_EQ(args.size(), 3u) << config;
  testing::LineFd bridge(testing::connect_unix(args[1]));
  ASSERT_GE(bridge.fd(), 0);
  ASSERT_TRUE(bridge.write(json::dump(Json{{"type", "hello"}, {"token", args[2]}}) + "\n"));
  for (auto [id, tool] : {std::pair{"c1", "read_file"}, std::pair{"c2", "grep"}})
    ASSERT_TRUE(
        bridge.write(json::dump(Json{{"type", "call"}, {"id", id}, {"tool", tool}, {"args", Json::object()}}) + "\n"));
  std::set<std::string> asked;
  // Both call ids are gathered into a set, so the order in which they reach the buyer does not
  // matter.
  for (int i = 0; i < 2; ++i) asked.insert(json::str(rig.message_of("tool_call"), "callId"));
  EXPECT_EQ(asked, (std::set<std::string>{"c1", "c2"}));

  // The buyer never answers; the session ends.
  EXPECT_TRUE(run_on(rig.rt, stop_session(*rig.state->seller, "s-9", "seller-stopped")));
  // After the stop, each waiting call must get a reply with ok false and content "SESSION_ENDED",
  // and no call may be answered twice.
  std::set<std::string> answered;
  for (int i = 0; i < 2; ++i) {
    auto line = bridge.read_line(10s);
    ASSERT_TRUE(line) << "a waiting call was left unanswered";
    const Json reply = json::parse(*line).value_or(Json());
    EXPECT_EQ(reply["ok"], false) << *line;
    EXPECT_EQ(reply["content"], "SESSION_ENDED") << *line;
    answered.insert(json::str(reply, "id"));
  }
  EXPECT_EQ(answered, asked);
  EXPECT_EQ(rig.page_event("ended")["reason"], "seller-stopped");
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());

  // A call made after the end is still answered, as a failure, instead of waiting for a session that is gone.
  ASSERT_TRUE(bridge.write(
      json::dump(Json{{"type", "call"}, {"id", "c3"}, {"tool", "read_file"}, {"args", Json::object()}}) + "\n"));
  // A call sent after the end must either get a failure reply or find the socket closed; a silent
  // wait fails the test.
  auto late = bridge.read_line(10s);
  if (late) {
    EXPECT_EQ(json::parse(*late).value_or(Json())["ok"], false) << *late;
  } else {
    EXPECT_TRUE(bridge.ended()) << "the late call neither answered nor refused";
  }
}

// Files an agent's turns left in a session's work folder, besides the MCP configuration.
std::vector<std::string> left_in_folder(const std::filesystem::path& folder) {
  // The error_code overload turns a missing folder into an empty list instead of an exception.
  // Sorting makes the result comparable as a vector.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename() != "pelko-mcp.json") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A buyer's peer may skip the buyer app's checks; the seller holds the same bounds before anything reaches its agent.
TEST(SellerSession, ImagesBeyondTheBoundsAreRefusedBeforeTheAgent) {
  PELKO_NEEDS_FAKE_AGENTS();
  const std::string png = "iVBORw0KGgo=";
  // Builds n copies of one small PNG, which is enough to test the count bound apart from the size
  // bound.
  auto many = [&](std::size_t n) { return std::vector<noise::PromptImage>(n, noise::PromptImage{"image/png", png}); };
  struct Case {
    const char* name;
    std::vector<noise::PromptImage> images;
    std::string refusal;
  };
  // Each case breaks one bound: more than four images, one image larger than kMaxImageData, or a
  // MIME type that is not an exact lower-case PNG, JPEG or WebP type. Every case must come back to
  // the buyer as a cli_error.
  const std::vector<Case> cases = {
      {"five", many(5), "Tối đa 4 ảnh cho mỗi lượt gửi."},
      {"twenty thousand", many(20000), "Tối đa 4 ảnh cho mỗi lượt gửi."},
      {"one too large", {{"image/png", std::string(cli::kMaxImageData + 1, 'A')}}, "Mỗi ảnh tối đa ~2 MB."},
      {"html", {{"text/html", png}}, "Chỉ hỗ trợ ảnh PNG, JPG hoặc WebP."},
      {"shell script", {{"image/png", png}, {"application/x-sh", png}}, "Chỉ hỗ trợ ảnh PNG, JPG hoặc WebP."},
      {"type in capitals", {{"IMAGE/PNG", png}}, "Chỉ hỗ trợ ảnh PNG, JPG hoặc WebP."},
      {"empty type", {{"", png}}, "Chỉ hỗ trợ ảnh PNG, JPG hoặc WebP."},
  };
  // Right at the bounds: four images of the largest size, one of each allowed type.
  const std::string largest(cli::kMaxImageData, 'A');
  // Four images, each exactly kMaxImageData long, using all three allowed types: the largest turn
  // that must still be accepted.
  const std::vector<noise::PromptImage> at_bounds = {
      {"image/png", largest}, {"image/jpeg", largest}, {"image/webp", largest}, {"image/png", largest}};

  for (const char* kind : {"claude", "codex"}) {
    SCOPED_TRACE(kind);
    const bool claude = std::string(kind) == "claude";
    const std::string id = std::string("s-img-") + kind;
    SessionRig rig;
    const Json done = claude ? out({{"type", "result"}, {"usage", {{"output_tokens", 1}}}})
                             : out({{"type", "turn.completed"}, {"usage", {{"output_tokens", 1}}}});
    // defaultTurn and defaultRun give the fake agent the same completion for every turn, so the
    // test needs no per-turn script.
    rig.scenario(claude ? Json{{"defaultTurn", {done}}} : Json{{"defaultRun", {done}}});
    auto session = rig.start(rig.payload(rig.descriptor(id, claude ? "inst-1" : "inst-2")));
    rig.connect_buyer(id);
    rig.message_of("ready");
    for (const auto& c : cases) {
      rig.buyer->outgoing.send(noise::msg::user_turn(std::string("t-") + c.name, "xem ảnh", c.images));
      EXPECT_EQ(rig.message_of("cli_error"), (Json{{"type", "cli_error"}, {"message", c.refusal}})) << c.name;
    }
    // No argv.json and no runs folder means that no agent process was started for any refused
    // turn.
    EXPECT_FALSE(std::filesystem::exists(rig.home.path() / (claude ? "argv.json" : "runs")))
        << "no agent was started for a refused turn";

    rig.buyer->outgoing.send(noise::msg::user_turn("t-ok", "xem ảnh", at_bounds));
    Json ended;
    do ended = rig.message_of("event")["event"];
    while (ended.is_object() && ended["kind"] != "turn_completed");
    EXPECT_EQ(ended["turn_id"], "t-ok");
    const auto folder = sessions_dir() / id;
    if (claude) {
      const std::string lines = testing::read_file(rig.home.path() / "stdin.jsonl");
      EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << "only the turn within the bounds reached the agent";
      const Json content = json::parse(lines).value_or(Json())["message"]["content"];
      // Four image entries plus one more, probably the text; the sizes of the first four show each
      // image arrived whole.
      ASSERT_EQ(content.size(), 5u);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(content[i]["source"]["data"].get_ref<const std::string&>().size(), largest.size());
    } else {
      EXPECT_TRUE(std::filesystem::exists(rig.home.path() / "runs" / "0"));
      EXPECT_FALSE(std::filesystem::exists(rig.home.path() / "runs" / "1")) << "one run: the turn within the bounds";
      const auto files = left_in_folder(folder);
      EXPECT_EQ(files.size(), 4u) << "the four images of the turn within the bounds, and nothing else";
      // Codex gets images as files decoded from base64. Four base64 characters decode to three
      // bytes, so kMaxImageData 'A's become 3 * kMaxImageData / 4 bytes; for example, 8 characters
      // give 6 bytes.
      for (const auto& name : files) EXPECT_EQ(std::filesystem::file_size(folder / name), 3u * cli::kMaxImageData / 4);
      // The next turn's run starts with its own images only: the folder never gathers every turn's.
      rig.buyer->outgoing.send(noise::msg::user_turn("t-next", "thêm ảnh", {{"image/jpeg", png}}));
      do ended = rig.message_of("event")["event"];
      while (ended.is_object() && ended["kind"] != "turn_completed");
      // Only the new turn's JPEG is left, named from the turn id and its index with a .jpg
      // extension, so the earlier turn's four files were removed.
      EXPECT_EQ(left_in_folder(folder), std::vector<std::string>{"img_t-next_0.jpg"});
    }
    run_on(rig.rt, stop_session(*rig.state->seller, id, "seller-stopped"));
    ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
  }
}

// Tool results of every size and shape a buyer's peer can send reach a real MCP client through the bridge: whole when
// the agent can take them, else as a failure that says why, and the agent goes on either way.
TEST(SellerSession, ToolResultsArriveWholeOrFailWithTheirReason) {
  // The 8 MiB result (8 << 20 = 8388608 bytes) is expected whole. The 16 and 40 MiB ones are
  // replaced by too_large_text of their size and flagged as errors. A result with a text "ok" and
  // a number content reaches the agent as an error with empty text.
  PELKO_NEEDS_FAKE_AGENTS();
  struct Case {
    const char* name;
    Json result;       // the tool_result's members besides type and callId
    std::string text;  // what the agent gets
    bool is_error;
  };
  const std::string eight(8u << 20, 'e');
  const std::vector<Case> cases = {
      {"8 MB", {{"ok", true}, {"content", eight}}, eight, false},
      {"16 MB", {{"ok", true}, {"content", std::string(16u << 20, 's')}}, bridge::too_large_text(16u << 20), true},
      {"40 MB", {{"ok", true}, {"content", std::string(40u << 20, 'f')}}, bridge::too_large_text(40u << 20), true},
      {"malformed", {{"ok", "true"}, {"content", 5}}, "", true},
      {"ordinary", {{"ok", true}, {"content", "1: hello"}}, "1: hello", false},
  };
  // The agent makes one read_file call per case, in case order, then completes the turn.
  // calls.jsonl later lines up one to one with the cases.
  Json steps = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i)
    steps.push_back(Json{{"call", {{"name", "read_file"}, {"arguments", {{"path", std::to_string(i)}}}}}});
  steps.push_back(out({{"type", "result"}, {"usage", {{"output_tokens", 1}}}}));
  SessionRig rig;
  rig.scenario({{"turns", {steps}}});
  auto session = rig.start(rig.payload(rig.descriptor("s-results")));
  rig.connect_buyer("s-results");
  rig.message_of("ready");
  rig.buyer->outgoing.send(noise::msg::user_turn("t1", "đọc", {}));
  std::string first_id;
  for (const auto& c : cases) {
    // Tens of megabytes cross the relay, the bridge socket and the agent's pipe before the next call comes.
    const Json call = rig.message_of("tool_call", 120s);
    Json result = c.result;
    result["type"] = "tool_result";
    result["callId"] = call["callId"];
    rig.buyer->outgoing.send(std::move(result));
    // From the second call on, the first call is answered again. The later agent output shows
    // whether a duplicate answer changes anything.
    if (first_id.empty()) {
      first_id = call["callId"];
    } else {
      // A late answer to a call already answered changes nothing.
      rig.buyer->outgoing.send(noise::msg::tool_result(first_id, true, "late"));
    }
  }
  Json ended;
  do ended = rig.message_of("event", 120s)["event"];
  while (ended.is_object() && ended["kind"] != "turn_completed" && ended["kind"] != "turn_failed");
  EXPECT_EQ(ended["kind"], "turn_completed") << "the agent did not live through its tool results: " << ended;

  const std::string calls = testing::read_file(rig.home.path() / "calls.jsonl");
  std::vector<Json> got;
  for_each_line(calls, [&](std::string_view line) {
    if (!line.empty()) got.push_back(json::parse(line).value_or(Json()));
  });
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // isError is read as false unless it is a boolean true, so a missing flag counts as success.
    EXPECT_EQ(got[i]["isError"].is_boolean() && got[i]["isError"].get<bool>(), cases[i].is_error);
    EXPECT_TRUE(got[i]["content"][0]["text"] == cases[i].text) << "the agent got another text";
  }
  run_on(rig.rt, stop_session(*rig.state->seller, "s-results", "seller-stopped"));
  ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
}

// What a session keeps of each turn for a later restart is what the restart replays, cut at whole characters.
TEST(SellerSession, HistoryKeepsOnlyWhatARestartReplays) {
  // No session is started; remember_turn and remember_answer are called directly on a deque.
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  const std::string huge(25u << 20, 'x');
  // The cut counts characters, not bytes: 799 'a' plus two three-byte characters (801 characters)
  // keeps 800 characters, and 900 four-byte emoji keep 800 emoji, 3200 bytes.
  const std::vector<Case> cases = {
      {"short", "hello", "hello"},
      {"empty", "", ""},
      {"exactly 800", std::string(800, 'a'), std::string(800, 'a')},
      {"25 MB", huge, std::string(800, 'x')},
      {"three-byte character across byte 800", std::string(799, 'a') + "ệệ", std::string(799, 'a') + "ệ"},
      {"four-byte characters",
       [] {
         std::string t;
         for (int i = 0; i < 900; ++i) t += "😀";
         return t;
       }(),
       [] {
         std::string t;
         for (int i = 0; i < 800; ++i) t += "😀";
         return t;
       }()},
  };
  for (const auto& c : cases) {
    std::deque<TurnRecord> history;
    remember_turn(history, c.text);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.back().user, c.kept) << c.name;
    // The capacity bound shows the kept text was copied into a small string, not cut down inside
    // the original 25 MB buffer.
    EXPECT_LE(history.back().user.capacity(), 4u * kReplayUserChars + 32) << c.name << ": the whole text was kept";
  }

  std::deque<TurnRecord> history;
  // Twenty-one turns leave kHistoryLimit records. The oldest, u1, is dropped, and u2 is cut to 800
  // characters.
  for (int i = 1; i <= 21; ++i) remember_turn(history, "u" + std::to_string(i) + huge);
  ASSERT_EQ(history.size(), kHistoryLimit);
  EXPECT_EQ(history.front().user, "u2" + std::string(798, 'x'));
  std::size_t held = 0;
  for (const auto& r : history) held += r.user.capacity();
  EXPECT_LE(held, kHistoryLimit * (kReplayUserChars + 32)) << "twenty 25 MB prompts held whole";

  // An answer is cut to 1200 characters and replaces the latest record's answer. With no record,
  // it is dropped.
  remember_answer(history, std::string(5000, 'y'));
  EXPECT_EQ(history.back().ai, std::string(1200, 'y'));
  remember_answer(history, "short");
  EXPECT_EQ(history.back().ai, "short") << "a later answer replaces an earlier one";
  std::deque<TurnRecord> none;
  remember_answer(none, "ignored");
  EXPECT_TRUE(none.empty());

  // The preamble a restart builds from what was kept is the one it built from the whole texts.
  std::deque<TurnRecord> whole;
  std::deque<TurnRecord> kept;
  for (int i = 0; i < 8; ++i) {
    const std::string user = std::to_string(i) + std::string(3000 + i, 'u') + "ệ";
    const std::string ai = std::to_string(i) + std::string(i % 2 ? 5000 : 10, 'a');
    whole.push_back({user, ai});
    remember_turn(kept, user);
    remember_answer(kept, ai);
  }
  // The handoffs include multi-byte characters near where a cut could fall. Each one is checked so
  // that keeping only the cut texts gives the same preamble as the whole texts.
  for (const std::string& handoff : {std::string("H"), std::string(20000, 'h') + "ệ", std::string(15999, 'h') + "ệệ"}) {
    std::optional<std::string> as_received = handoff;
    std::optional<std::string> as_kept = kept_handoff(handoff);
    // The kept handoff is bounded in bytes: four bytes for each of kPreambleChars characters, the
    // most a UTF-8 character can take.
    EXPECT_LE(as_kept->size(), 4 * kPreambleChars);
    EXPECT_EQ(with_preamble(build_preamble(as_kept, kept), "now"),
              with_preamble(build_preamble(as_received, whole), "now"))
        << handoff.size();
  }
  EXPECT_EQ(kept_handoff(std::nullopt), std::nullopt);
}

// The agent exits while a process it started still holds its output open: its output never ends, so only its
// process tells. The buyer's turn ends with the agent's failure and nothing the agent started is left.
TEST(SellerSession, AnAgentThatDiesLeavingAChildEndsTheTurn) {
  // The agent leaves behind a child that holds its output open, then exits with code 3. The turn
  // must still fail, with "crash" for Claude and "unknown" for Codex, and the child must be gone
  // whether it stayed in the agent's group or started a session of its own.
  PELKO_NEEDS_FAKE_AGENTS();
  struct Case {
    const char* name;
    bool claude;
    bool detached;
    std::string error_kind;
  };
  const std::vector<Case> cases = {
      {"claude, child in its group", true, false, "crash"},
      {"claude, child in a session of its own", true, true, "crash"},
      {"codex, child in its group", false, false, "unknown"},
      {"codex, child in a session of its own", false, true, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("s-orphan-") + (c.claude ? "c" : "x") + (c.detached ? "d" : "g");
    SessionRig rig;
    const Json steps = {Json{{"orphan", {{"detached", c.detached}}}}, Json{{"exit", 3}}};
    rig.scenario(c.claude ? Json{{"turns", {steps}}} : Json{{"runs", {steps}}});
    auto session = rig.start(rig.payload(rig.descriptor(id, c.claude ? "inst-1" : "inst-2")));
    rig.connect_buyer(id);
    rig.message_of("ready");
    rig.buyer->outgoing.send(noise::msg::user_turn("t1", "hi", {}));
    Json failed;
    do failed = rig.message_of("event")["event"];
    while (failed.is_object() && failed["kind"] != "turn_failed");
    ASSERT_TRUE(failed.is_object()) << "the turn never ended";
    EXPECT_EQ(failed["turn_id"], "t1");
    EXPECT_EQ(failed["error_kind"], c.error_kind);

    // Claude writes the child's pid in the home folder, Codex in the folder of its first run.
    const auto pid_file = c.claude ? rig.home.path() / "orphan.pid" : rig.home.path() / "runs" / "0" / "orphan.pid";
    const pid_t orphan = std::stoi(testing::read_file(pid_file));
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(orphan); }, 20s))
        << "the agent's child was left running";
    run_on(rig.rt, stop_session(*rig.state->seller, id, "seller-stopped"));
    ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
  }
}

TEST(SellerSession, PreambleAfterRestart) {
  std::deque<TurnRecord> history;
  // The fifth record has an empty answer and the third user text is 900 characters long. In the
  // expected text the third is cut to 800 characters, the fifth has no AI line, and the first two
  // records do not appear.
  for (int i = 1; i <= 8; ++i) history.push_back({"u" + std::to_string(i), i == 5 ? "" : "a" + std::to_string(i)});
  history[2].user = std::string(900, 'x');
  std::optional<std::string> handoff = "H";
  const std::string p = build_preamble(handoff, history);
  // build_preamble consumes the handoff, leaving the optional empty, so the handoff goes into one
  // preamble only.
  EXPECT_FALSE(handoff);
  EXPECT_EQ(p, "H\n\n## Lượt trao đổi trước khi CLI khởi động lại\n- User: " + std::string(800, 'x') +
                   "\n  AI: a3\n- User: u4\n  AI: a4\n- User: u5\n- User: u6\n  AI: a6\n- User: u7\n  AI: a7\n"
                   "- User: u8\n  AI: a8\n");
  // An empty preamble leaves the text unchanged, and a text that begins with that context marker
  // is also passed through without the preamble.
  EXPECT_EQ(with_preamble("", "text"), "text");
  EXPECT_EQ(with_preamble("P", "Bối cảnh bổ sung từ hội thoại"), "Bối cảnh bổ sung từ hội thoại");
  EXPECT_EQ(with_preamble("P", "x"), "Bối cảnh từ phiên làm việc trước:\nP\n\n---\nYêu cầu hiện tại:\nx");
  std::optional<std::string> none;
  // With no handoff and no history, the preamble is empty.
  EXPECT_EQ(build_preamble(none, {}), "");
}

}  // namespace
}  // namespace pelko::seller
