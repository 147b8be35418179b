#include "noise/channel.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "api/error.hpp"
#include "helpers/fake_relay.hpp"
#include "helpers/process.hpp"
#include "runtime/runtime.hpp"
#include "support/encoding.hpp"

namespace pelko::noise {
namespace {

using namespace std::chrono_literals;
using testing::FakeRelay;

struct Keys {
  Key32 priv;
  Key32 pub;
};
Keys make_keys() {
  Keys k{x25519_generate(), {}};
  k.pub = *x25519_public(k.priv);
  return k;
}

// A ticket source handing out "t2", "t3", … and counting its calls; or, call by call, failing with the given
// HTTP statuses first.
struct Tickets {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::vector<std::uint16_t> failures;
  TicketSource source() const {
    return [calls = calls, failures = failures]() -> boost::asio::awaitable<Result<std::string>> {
      const int n = ++*calls;
      if (static_cast<std::size_t>(n) <= failures.size())
        co_return api::ticket_error(api::api_error(failures[n - 1], "GONE", "Phiên đã kết thúc."));
      co_return "t" + std::to_string(n + 1);
    };
  }
};

ChannelOptions fast_options() {
  ChannelOptions o;
  o.backoff_unit = 5ms;  // a reconnect after a failure on an open connection waits 10 ms
  o.backoff_cap = 40ms;
  return o;
}

// A loopback port with nothing listening on it.
int closed_port() { return testing::free_port(); }

std::string kind_of(const RelayEvent& e) {
  switch (e.v.index()) {
    case 0:
      return "secure";
    case 1:
      return "message";
    case 2:
      return "reconnecting";
    default:
      return "closed: " + std::get<RelayEvent::Closed>(e.v).reason;
  }
}

class ChannelTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2, 1};
  Keys buyer = make_keys();
  Keys seller = make_keys();
  Tickets tickets;

  RelayParams params(const std::string& url, bool initiator, const std::string& session = "s1") {
    RelayParams p;
    p.relay_url = url;
    p.ticket = initiator ? "first buyer" : "first seller";
    p.own_private_key = initiator ? buyer.priv : seller.priv;
    p.peer_public_key = initiator ? seller.pub : buyer.pub;
    p.prologue.assign(session.begin(), session.end());
    p.ticket_source = tickets.source();
    p.initiator = initiator;
    return p;
  }

  static std::optional<RelayEvent> next(RelayChannel& ch, std::chrono::milliseconds timeout = 10s) {
    return ch.events.recv_blocking_for(timeout);
  }
  static void expect_next(RelayChannel& ch, const std::string& kind, const char* where) {
    auto e = next(ch);
    ASSERT_TRUE(e.has_value()) << where << ": no event, expected " << kind;
    EXPECT_EQ(kind_of(*e), kind) << where;
  }
  static Json expect_message(RelayChannel& ch, const char* where) {
    auto e = next(ch);
    if (!e) {
      ADD_FAILURE() << where << ": no message";
      return nullptr;
    }
    if (auto* m = std::get_if<RelayEvent::Message>(&e->v)) return m->value;
    ADD_FAILURE() << where << ": got " << kind_of(*e) << " instead of a message";
    return nullptr;
  }
  // Both sides connected and secure.
  std::pair<RelayChannel, RelayChannel> open_pair(FakeRelay& relay, ChannelOptions options = fast_options()) {
    auto b = start_channel(rt.executor(), params(relay.url("s1"), true), options);
    auto s = start_channel(rt.executor(), params(relay.url("s1"), false), options);
    expect_next(b, "secure", "buyer");
    expect_next(s, "secure", "seller");
    return {std::move(b), std::move(s)};
  }
  // No event at all within the window.
  static void expect_quiet(RelayChannel& ch, std::chrono::milliseconds window, const char* where) {
    auto e = next(ch, window);
    EXPECT_FALSE(e.has_value()) << where << ": unexpected " << kind_of(*e);
  }
};

// A JSON text of exactly n bytes.
Json message_of_size(std::size_t n, char fill = 'a') {
  const std::size_t overhead = json::dump(Json{{"blob", ""}}).size();
  return Json{{"blob", std::string(n - overhead, fill)}};
}

std::vector<std::pair<int, int>> frames_from(FakeRelay& relay, int conn, std::size_t count) {
  std::vector<std::pair<int, int>> out;
  for (std::size_t i = 0; i < count; ++i) {
    auto f = relay.wait_for([&](const Json& r) {
      return json::str(r, "event") == "frame" && r["conn"] == conn && r["flag"] != kFlagHandshake;
    });
    if (!f) break;
    out.emplace_back((*f)["flag"].get<int>(), (*f)["length"].get<int>());
  }
  return out;
}

TEST_F(ChannelTest, LargeMessagesCrossInChunksAndArriveWhole) {
  FakeRelay relay;
  auto [b, s] = open_pair(relay);
  auto joined_b = relay.wait_for([](const Json& r) { return json::str(r, "ticket") == "first buyer"; });
  ASSERT_TRUE(joined_b);
  const int buyer_conn = (*joined_b)["conn"].get<int>();

  const Json big = message_of_size(150000);
  const Json exact = message_of_size(60000, 'b');
  ASSERT_TRUE(b.outgoing.send(big));
  ASSERT_TRUE(b.outgoing.send(exact));
  EXPECT_EQ(expect_message(s, "150000 bytes"), big);
  EXPECT_EQ(expect_message(s, "60000 bytes"), exact);
  const std::vector<std::pair<int, int>> want = {{3, 60017}, {3, 60017}, {2, 30017}, {2, 60017}};
  EXPECT_EQ(frames_from(relay, buyer_conn, 4), want);

  // And the other way, with a value that is not an object.
  ASSERT_TRUE(s.outgoing.send(Json::array({1, "two", nullptr})));
  EXPECT_EQ(expect_message(b, "array"), Json::array({1, "two", nullptr}));
}

TEST_F(ChannelTest, TicketsAreFormEncodedAndRenewedOnEveryLaterAttempt) {
  FakeRelay relay;
  auto [b, s] = open_pair(relay);
  std::set<std::string> first;
  for (int i = 0; i < 2; ++i) first.insert(json::str(*relay.wait_event("joined"), "ticket"));
  EXPECT_EQ(first, (std::set<std::string>{"first buyer", "first seller"}));
  EXPECT_EQ(ticket_url("wss://r.example/relay/s1", "a b+c/é*-._"),
            "wss://r.example/relay/s1?ticket=a+b%2Bc%2F%C3%A9*-._");

  relay.command({{"op", "drop_session"}, {"session", "/s1"}});
  expect_next(b, "reconnecting", "buyer after drop");
  expect_next(s, "reconnecting", "seller after drop");
  expect_next(b, "secure", "buyer again");
  expect_next(s, "secure", "seller again");
  std::set<std::string> renewed;
  for (int i = 0; i < 2; ++i) renewed.insert(json::str(*relay.wait_event("joined"), "ticket"));
  EXPECT_EQ(renewed, (std::set<std::string>{"t2", "t3"}));
}

TEST_F(ChannelTest, QueuedMessagesLeaveInOrderBeforeAnythingPushedAfterSecure) {
  FakeRelay relay;
  // Pushed before the first handshake.
  auto b = start_channel(rt.executor(), params(relay.url("s1"), true), fast_options());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(b.outgoing.send(Json{{"n", i}}));
  auto s = start_channel(rt.executor(), params(relay.url("s1"), false), fast_options());
  expect_next(b, "secure", "buyer");
  ASSERT_TRUE(b.outgoing.send(Json{{"n", 4}}));
  expect_next(s, "secure", "seller");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(expect_message(s, "first round"), (Json{{"n", i}}));

  // Pushed while the seller is reconnecting: the buyer saw the peer leave and queues them.
  auto seller_conn =
      relay.wait_for([](const Json& r) { return json::str(r, "event") == "joined" && r["ticket"] == "first seller"; });
  ASSERT_TRUE(seller_conn);
  relay.command({{"op", "drop"}, {"conn", (*seller_conn)["conn"]}});
  expect_next(b, "reconnecting", "buyer sees the seller leave");
  for (int i = 5; i <= 6; ++i) ASSERT_TRUE(b.outgoing.send(Json{{"n", i}}));
  expect_next(b, "secure", "buyer again");
  ASSERT_TRUE(b.outgoing.send(Json{{"n", 7}}));
  expect_next(s, "reconnecting", "seller lost its connection");
  expect_next(s, "secure", "seller again");
  for (int i = 5; i <= 7; ++i) EXPECT_EQ(expect_message(s, "after the reconnect"), (Json{{"n", i}}));
}

TEST_F(ChannelTest, AHalfReceivedMessageIsDroppedWholeNeverGluedToTheNext) {
  FakeRelay relay;
  // Named references rather than a structured binding: the lambda below uses one, which clang 14 does not allow.
  auto pair = open_pair(relay);
  RelayChannel& b = pair.first;
  RelayChannel& s = pair.second;

  // The next message after a drop: when the sender was still writing the cut message as its connection went, that
  // one comes first, whole, after the new handshake.
  auto next_after_drop = [&](const char* what) {
    Json next = expect_message(s, what);
    if (next == message_of_size(150000)) next = expect_message(s, what);
    return next;
  };

  // The relay loses both connections after the first chunk of a three-chunk message.
  relay.command({{"op", "drop_after"}, {"session", "/s1"}, {"flag", 3}});
  ASSERT_TRUE(b.outgoing.send(message_of_size(150000)));
  expect_next(s, "reconnecting", "seller, connection lost");
  expect_next(s, "secure", "seller, new handshake");
  expect_next(b, "reconnecting", "buyer, connection lost");
  expect_next(b, "secure", "buyer, new handshake");
  ASSERT_TRUE(b.outgoing.send(Json{{"after", "drop"}}));
  EXPECT_EQ(next_after_drop("message after the drop"), (Json{{"after", "drop"}}));

  // Only the sender goes; the seller stays connected, hears that its peer left, then a new handshake.
  relay.command({{"op", "drop_after"}, {"session", "/s1"}, {"flag", 3}, {"only_sender", true}});
  ASSERT_TRUE(b.outgoing.send(message_of_size(150000)));
  expect_next(s, "reconnecting", "seller, peer left");
  expect_next(b, "reconnecting", "buyer, connection lost");
  expect_next(b, "secure", "buyer, again");
  expect_next(s, "secure", "seller, again");
  ASSERT_TRUE(b.outgoing.send(Json{{"after", "peer left"}}));
  EXPECT_EQ(next_after_drop("message after the peer left"), (Json{{"after", "peer left"}}));
}

TEST_F(ChannelTest, ARelayThatStopsAnsweringIsNoticedAndConnectedAgain) {
  FakeRelay relay;
  auto options = fast_options();
  options.socket.idle_timeout = 2000ms;  // production waits a minute
  auto [b, s] = open_pair(relay, options);
  auto joined =
      relay.wait_for([](const Json& r) { return json::str(r, "event") == "joined" && r["ticket"] == "first buyer"; });
  ASSERT_TRUE(joined);
  relay.command({{"op", "mute"}, {"conn", (*joined)["conn"]}});
  expect_next(b, "reconnecting", "buyer, relay silent");
  expect_next(b, "secure", "buyer, new connection");
  expect_next(s, "secure", "seller, new handshake");
  ASSERT_TRUE(b.outgoing.send(Json{{"after", "silence"}}));
  EXPECT_EQ(expect_message(s, "message after the silence"), (Json{{"after", "silence"}}));
}

TEST_F(ChannelTest, StrayFramesAreIgnoredAndAHandshakeFrameResetsASecureInitiator) {
  FakeRelay relay;
  // A data frame before any handshake is dropped without ending the connection.
  auto s = start_channel(rt.executor(), params(relay.url("s1"), false), fast_options());
  auto seller_conn = (*relay.wait_event("joined"))["conn"];
  relay.command({{"op", "send"}, {"conn", seller_conn}, {"hex", "02deadbeef"}});
  auto b = start_channel(rt.executor(), params(relay.url("s1"), true), fast_options());
  expect_next(b, "secure", "buyer");
  expect_next(s, "secure", "seller");
  auto buyer_conn = (*relay.wait_event("joined"))["conn"];

  for (const Json& cmd :
       {Json{{"hex", "00ff"}}, Json{{"hex", "04ffff"}}, Json{{"hex", ""}}, Json{{"text", "not json"}},
        Json{{"text", R"({"type":"relay.other"})"}}, Json{{"text", R"({"type":"relay.peer_joined"})"}}}) {
    Json c = cmd;
    c["op"] = "send";
    c["conn"] = seller_conn;
    relay.command(c);
  }
  ASSERT_TRUE(b.outgoing.send(Json{{"still", "fine"}}));
  EXPECT_EQ(expect_message(s, "after stray frames"), (Json{{"still", "fine"}}));

  // A second peer_joined makes the initiator start over; the responder follows.
  relay.command({{"op", "send"}, {"conn", buyer_conn}, {"text", R"({"type":"relay.peer_joined"})"}});
  expect_next(b, "secure", "buyer, handshake again");
  expect_next(s, "secure", "seller, handshake again");
  ASSERT_TRUE(s.outgoing.send(Json{{"after", "rehandshake"}}));
  EXPECT_EQ(expect_message(b, "after rehandshake"), (Json{{"after", "rehandshake"}}));

  // A handshake frame reaching a secure initiator ends that connection; it reconnects.
  relay.command({{"op", "send"}, {"conn", buyer_conn}, {"hex", "01" + std::string(96, '0')}});
  expect_next(b, "reconnecting", "buyer after a stray handshake frame");
  expect_next(b, "secure", "buyer reconnected");
  expect_next(s, "reconnecting", "seller saw the buyer leave");
  expect_next(s, "secure", "seller again");
  // Only the one connection of each side was ever replaced.
  relay.poll();
  int joins = 0;
  for (const auto& r : relay.history()) joins += json::str(r, "event") == "joined";
  EXPECT_EQ(joins, 3);
}

TEST_F(ChannelTest, AWrongPeerKeyNeverBecomesSecureAndNeverGivesUp) {
  FakeRelay relay;
  auto b = start_channel(rt.executor(), params(relay.url("s1"), true), fast_options());
  RelayParams sp = params(relay.url("s1"), false);
  sp.peer_public_key = make_keys().pub;  // the seller expects another buyer
  auto s = start_channel(rt.executor(), sp, fast_options());
  // Several rounds of handshake, failure and reconnect.
  for (int round = 0; round < 4; ++round) {
    auto j = relay.wait_event("joined", "s1");
    ASSERT_TRUE(j) << "round " << round;
  }
  for (auto* ch : {&b, &s}) {
    while (auto e = ch->events.try_recv()) EXPECT_EQ(kind_of(*e), "reconnecting");
  }
}

TEST_F(ChannelTest, TlsWithTheTrustedAuthorityAndRefusedOtherwise) {
  FakeRelay relay(FakeRelay::Options{.tls = true});
  ChannelOptions trusted = fast_options();
  trusted.socket.extra_ca_file = relay.ca_file().string();
  auto [b, s] = open_pair(relay, trusted);
  ASSERT_TRUE(b.outgoing.send(Json{{"over", "tls"}}));
  EXPECT_EQ(expect_message(s, "over tls"), (Json{{"over", "tls"}}));

  // Not trusted: the connection fails before the relay sees a websocket.
  auto untrusted = start_channel(rt.executor(), params(relay.url("s2"), true, "s2"), fast_options());
  expect_next(untrusted, "reconnecting", "untrusted certificate");
  // Trusted authority, but the certificate names another host.
  FakeRelay other(FakeRelay::Options{.tls = true, .wrong_host_certificate = true});
  ChannelOptions other_ca = fast_options();
  other_ca.socket.extra_ca_file = other.ca_file().string();
  auto misnamed = start_channel(rt.executor(), params(other.url("s3"), true, "s3"), other_ca);
  expect_next(misnamed, "reconnecting", "certificate for another host");
  EXPECT_FALSE(relay.wait_event("joined", "s2", 200ms));
  EXPECT_FALSE(other.wait_event("joined", "s3", 10ms));
}

TEST_F(ChannelTest, ARejectedTicketEndsTheChannelWithTheServersMessage) {
  tickets.failures = {503, 403};
  auto ch = start_channel(rt.executor(), params("ws://127.0.0.1:" + std::to_string(closed_port()) + "/s1", true),
                          fast_options());
  expect_next(ch, "reconnecting", "first attempt fails");
  expect_next(ch, "reconnecting", "a server error is one more failure");
  expect_next(ch, "closed: Phiên đã kết thúc.", "ticket refused");
  EXPECT_FALSE(ch.outgoing.send(Json{{"late", true}})) << "the queue is closed before Closed is heard";
  EXPECT_FALSE(next(ch, 1s).has_value()) << "nothing after Closed";
  EXPECT_TRUE(ch.events.is_closed());
}

TEST_F(ChannelTest, GivesUpOnTheThirtyFirstFailureInARow) {
  ChannelOptions o;
  o.backoff_unit = 1ms;
  o.backoff_cap = 3ms;
  auto ch = start_channel(rt.executor(), params("ws://127.0.0.1:" + std::to_string(closed_port()) + "/s1", true), o);
  for (int i = 1; i <= 30; ++i) expect_next(ch, "reconnecting", ("failure " + std::to_string(i)).c_str());
  expect_next(ch, "closed: Không thể kết nối lại relay.", "31st failure");
  EXPECT_EQ(*tickets.calls, 30) << "the first attempt uses the first ticket";

  // The production back-off: 1, 2, 4, 8 seconds, then 10 seconds.
  const ChannelOptions prod;
  const std::pair<std::uint32_t, long> table[] = {{1, 1000}, {2, 2000}, {3, 4000}, {4, 8000}, {5, 10000}, {30, 10000}};
  for (auto [n, ms] : table) EXPECT_EQ(backoff_delay(n, prod).count(), ms) << "failure " << n;
}

// Messages sent just before a close leave before it, however long their serialising takes: the last one (a
// seller's notice of why it ends the session) is the one the peer must not lose.
TEST_F(ChannelTest, MessagesSentBeforeACloseLeaveFirst) {
  FakeRelay relay;
  auto [b, s] = open_pair(relay);
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(b.outgoing.send(message_of_size(100000, static_cast<char>('a' + i % 26))));
  ASSERT_TRUE(b.outgoing.send(Json{{"type", "notice"}, {"text", "last"}}));
  b.close.send(CloseSignal{});
  for (int i = 0; i < kCount; ++i) {
    const Json got = expect_message(s, "a message sent before the close");
    ASSERT_EQ(got, message_of_size(100000, static_cast<char>('a' + i % 26))) << "message " << i;
  }
  EXPECT_EQ(expect_message(s, "the last message"), (Json{{"type", "notice"}, {"text", "last"}}));
  expect_next(s, "reconnecting", "then the close");
}

// A message sent while the peer is away (its connection dropped, it is reconnecting) waits for it; a close right after
// it (a seller ending the session with its notice of why) does not drop it: the channel goes on until the peer is
// back and has the message, then closes; or, when nobody comes back, closes at the end of its linger.
TEST_F(ChannelTest, ACloseWaitsForAnAbsentPeerToTakeWhatWasSentBeforeIt) {
  FakeRelay relay;
  {
    auto [b, s] = open_pair(relay);
    b.close.send(CloseSignal{});
    expect_next(s, "reconnecting", "seller sees the buyer go");
    ASSERT_TRUE(s.outgoing.send(Json{{"type", "notice"}, {"text", "last"}}));
    s.close.send(CloseSignal{});
    auto back = start_channel(rt.executor(), params(relay.url("s1"), true), fast_options());
    expect_next(back, "secure", "buyer back");
    EXPECT_EQ(expect_message(back, "the notice sent while the buyer was away"),
              (Json{{"type", "notice"}, {"text", "last"}}));
    expect_next(back, "reconnecting", "then the seller's close");
    EXPECT_FALSE(back.events.is_closed());
  }
  // Nobody comes back: the channel ends at the end of its linger.
  FakeRelay other;
  auto options = fast_options();
  options.close_linger = 200ms;
  auto [b, s] = open_pair(other, options);
  b.close.send(CloseSignal{});
  expect_next(s, "reconnecting", "seller sees the buyer go");
  ASSERT_TRUE(s.outgoing.send(Json{{"type", "notice"}, {"text", "never read"}}));
  s.close.send(CloseSignal{});
  for (auto e = next(s); e; e = next(s)) ADD_FAILURE() << "unexpected " << kind_of(*e);
  EXPECT_TRUE(s.events.is_closed());
}

TEST_F(ChannelTest, CloseSignalOrDroppedOutgoingQueueEndsTheTaskWithoutAnEvent) {
  FakeRelay relay;
  {
    auto [b, s] = open_pair(relay);
    b.close.send(CloseSignal{});
    auto left = relay.wait_event("left");
    ASSERT_TRUE(left);
    EXPECT_FALSE(next(b, 2s).has_value());
    EXPECT_TRUE(b.events.is_closed());
    EXPECT_FALSE(b.outgoing.send(Json{{"late", true}}));
    expect_next(s, "reconnecting", "seller sees the buyer go");

    s.outgoing.reset();
    EXPECT_FALSE(next(s, 2s).has_value());
    EXPECT_TRUE(s.events.is_closed());
    ASSERT_TRUE(relay.wait_event("left"));
  }
  // A close signal during a back-off wait ends the task at once.
  ChannelOptions slow = fast_options();
  slow.backoff_unit = 10s;
  slow.backoff_cap = 10s;
  auto ch = start_channel(rt.executor(), params("ws://127.0.0.1:" + std::to_string(closed_port()) + "/s1", true), slow);
  expect_next(ch, "reconnecting", "backing off");
  const auto t0 = std::chrono::steady_clock::now();
  ch.close.reset();
  EXPECT_FALSE(next(ch, 5s).has_value());
  EXPECT_TRUE(ch.events.is_closed());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace pelko::noise
