// Seller commands in process against the fake marketplace: machine sync, registration, state and switches.
#include "commands/seller.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "api/client.hpp"
#include "api/credentials.hpp"
#include "api/device.hpp"
#include "cli/events.hpp"
#include "commands/sync_machine.hpp"
#include "helpers/async.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/identity.hpp"
#include "helpers/marketplace.hpp"
#include "lib/app_handle.hpp"
#include "seller/resources.hpp"

namespace pelko::commands {
namespace {

using namespace std::chrono_literals;
using testing::Marketplace;
using testing::run_on;
using testing::ScopedEnv;

// Signed in as alice with a stored device id; the fake agents are the only agents on PATH.
struct SellerFixture {
  // Each fixture sets its own fresh profile from fresh_profile(), so signing in, the stored device
  // id and seller state start anew in every test.
  ScopedEnv profile{"PELKO_PROFILE", testing::fresh_profile()};
  // The fixture agents directory comes first on PATH, ahead of only /usr/bin and /bin, so agent
  // detection during seller_sync finds the fake agents; the sync test expects codex's path to be
  // fixture_dir("agents")/"codex".
  ScopedEnv path{"PATH", testing::fixture_dir("agents").string() + ":/usr/bin:/bin"};
  // COMPUTERNAME is held unset here; the register test later sets it to an empty string and still
  // expects a non-blank display name taken from the host name.
  ScopedEnv computer{"COMPUTERNAME", std::nullopt};
  Marketplace market;
  runtime::Runtime rt{2, 2};
  // The state's API client points at the fake marketplace, so every request a command makes lands
  // there and can be scripted with script() and read back with requests().
  std::shared_ptr<state::AppState> state = testing::state_for(market.url());
  runtime::Receiver<bool> awake;
  runtime::Receiver<Json> frames;

  // Signs in as alice through the login endpoint with null totpCode and deviceId, stores the auth
  // result in state->api, and only when device is true stores "dev-1", the id seller_sync matches
  // against each machine's deviceId.
  explicit SellerFixture(bool device = true) {
    auto reply = run_on(rt, api::send_request(state->api, "POST", "/api/v1/auth/login",
                                              Json{{"email", "alice@example.com"},
                                                   {"password", "correct horse"},
                                                   {"totpCode", nullptr},
                                                   {"deviceId", nullptr}},
                                              std::nullopt));
    EXPECT_TRUE(run_on(rt, api::store_auth(state->api, std::move(*api::parse_auth_result(*reply)))).ok());
    if (device) {
      EXPECT_TRUE(api::credential_set("device-id", "dev-1").ok());
    }
    // The keep-awake sender and the gateway link are swapped for in-process queues, so the test
    // can read every keep-awake value and every gateway frame a command sends; the receiving ends
    // stay on the fixture.
    auto [atx, arx] = runtime::queue<bool>();
    state->seller->keep_awake_tx.sender = std::move(atx);
    awake = std::move(arx);
    auto [ftx, frx] = runtime::queue<Json>();
    state->gateway_link.value = gateway::GatewayHandle{std::move(ftx)};
    frames = std::move(frx);
  }
  // Tests built with device=false also delete the credential themselves before calling, so no
  // earlier device id is relied on.
  ~SellerFixture() { api::credential_delete("device-id"); }

  // Builds a CommandContext with a NullAppHandle and the command's name, runs the command to
  // completion on rt, and returns the result whether it succeeded or failed.
  lib::CommandResult call(lib::AsyncCommand cmd, const char* name, Json args = Json::object()) {
    return run_on(rt, cmd(lib::CommandContext{state, std::make_shared<lib::NullAppHandle>(), name}, std::move(args)));
  }
  // On failure the error text is printed and a null Json returned; unparseable text also yields
  // null, so later field checks fail instead of throwing.
  Json ok(lib::AsyncCommand cmd, const char* name, Json args = Json::object()) {
    auto r = call(cmd, name, std::move(args));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error_text());
    return r.ok() ? json::parse(r.json_text()).value_or(Json()) : Json();
  }
  // times -1 lets the same list answer every GET of the machines in a test; to change the list,
  // the script must be cleared first, as the rental-flag test does.
  void machines(const Json& list) {
    market.script({{"method", "GET"}, {"path", "/api/v1/seller/machines"}, {"times", -1}, {"body", list}});
  }
  // Copies the map under a shared lock, giving the test a snapshot it can index freely.
  std::map<std::string, seller::InstallRecord> installs() {
    std::shared_lock l(state->seller->installs.m);
    return state->seller->installs.map;
  }
  // Every keep-awake value sent so far; the last one.
  std::optional<bool> last_awake() {
    // Zero-timeout receives drain everything queued; nullopt means nothing was sent since the last
    // drain, and each call consumes what it read.
    std::optional<bool> last;
    while (auto v = awake.recv_blocking_for(0ms)) last = *v;
    return last;
  }
  // Counts only frames whose type is "heartbeat", consuming all queued frames including any of
  // other types.
  int heartbeats() {
    int n = 0;
    while (auto f = frames.recv_blocking_for(0ms)) n += json::str(*f, "type") == "heartbeat";
    return n;
  }
};

// Builds one server-side installation entry; callers pass wrong types on purpose, such as status 5
// or rentalEnabled "yes", to check that those read as false.
Json installation(const std::string& id, const std::string& provider, const Json& status, const Json& auth,
                  const Json& enabled) {
  return Json{
      {"id", id}, {"providerCode", provider}, {"status", status}, {"authState", auth}, {"rentalEnabled", enabled}};
}

// Only the machine with deviceId "dev-1" is used; of its four installations, gemini-cli has no
// detected agent, so three installs remain, and the extra field checks the machine is returned as
// sent.
TEST(SellerSync, BuildsInstallsFromServerJoinedWithDetection) {
  SellerFixture f;
  f.machines(Json::array(
      {Json{{"deviceId", "other"}, {"rentalEnabled", true}, {"installations", Json::array()}},
       Json{{"deviceId", "dev-1"},
            {"rentalEnabled", true},
            {"extra", 7},
            {"installations", Json::array({installation("i-1", "claude-code", "Verified", "LoggedIn", true),
                                           installation("i-2", "claude-code", "verified", "LoggedIn", true),
                                           installation("i-3", "codex-cli", 5, "LoggedOut", "yes"),
                                           installation("i-4", "gemini-cli", "Verified", "LoggedIn", true)})}}}));
  Json out = f.ok(seller_sync, "seller_sync");
  EXPECT_EQ(out["machine"]["deviceId"], "dev-1");
  EXPECT_EQ(out["machine"]["extra"], 7) << "the machine passes through untouched";
  // Two agents are detected on PATH, claude-code and codex-cli; the first entry is read through
  // "provider", the second through "providerCode".
  ASSERT_EQ(out["detected"].size(), 2u);
  EXPECT_EQ(out["detected"][0]["provider"], "claude-code");
  EXPECT_EQ(out["detected"][1]["providerCode"], "codex-cli");

  auto installs = f.installs();
  ASSERT_EQ(installs.size(), 3u) << "the provider without a detected agent is left out";
  EXPECT_TRUE(installs["i-1"].verified && installs["i-1"].logged_in && installs["i-1"].rental_enabled);
  // "verified" in lower case does not count as Verified.
  EXPECT_FALSE(installs["i-2"].verified) << "status is compared exactly";
  EXPECT_EQ(installs["i-2"].path, installs["i-1"].path) << "both map to the same detected agent";
  EXPECT_FALSE(installs["i-3"].verified || installs["i-3"].logged_in || installs["i-3"].rental_enabled);
  EXPECT_EQ(installs["i-3"].path, testing::fixture_dir("agents") / "codex");
  // A matching machine with rentalEnabled true turns rental on, sends keep-awake true and exactly
  // one heartbeat.
  EXPECT_TRUE(f.state->seller->rental_enabled.load());
  EXPECT_EQ(f.last_awake(), true);
  EXPECT_EQ(f.heartbeats(), 1);

  Json state = f.ok(seller_state, "seller_state");
  EXPECT_EQ(state["installs"].size(), 3u);
  EXPECT_EQ(state["machineRentalEnabled"], true);
  std::map<std::string, std::string> status;
  for (const auto& s : state["sources"]) status[s["installationId"]] = s["status"];
  // Worked statuses: i-1 verified, logged in and enabled gives Available; i-2 logged in but
  // unverified gives Degraded; i-3 with everything false gives Paused.
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"i-1", "Available"}, {"i-2", "Degraded"}, {"i-3", "Paused"}}));
}

TEST(SellerSync, NoMachineEmptiesInstallsAndKeepsRentalFlag) {
  SellerFixture f;
  f.state->seller->rental_enabled.store(true);
  f.state->seller->installs.map["old"] = seller::InstallRecord{"old", "claude-code"};
  // Neither the non-matching machine nor the bare number 5 matches dev-1, so machine is null and
  // the old install is dropped, while the rental flag stored before stays true.
  f.machines(Json::array({Json{{"deviceId", "other"}}, 5}));
  Json out = f.ok(seller_sync, "seller_sync");
  EXPECT_TRUE(out["machine"].is_null());
  EXPECT_TRUE(f.installs().empty());
  EXPECT_TRUE(f.state->seller->rental_enabled.load());
  EXPECT_EQ(f.last_awake(), false) << "no installations: never kept awake";

  // Clearing the script lets the new list answer; a matching machine lacking rentalEnabled then
  // turns rental off.
  f.market.post("script/clear");
  f.machines(Json::array({Json{{"deviceId", "dev-1"}}}));
  f.ok(seller_sync, "seller_sync");
  EXPECT_FALSE(f.state->seller->rental_enabled.load()) << "a machine without rentalEnabled disables rental";
}

TEST(SellerSync, FailureRejectsWithMessageAndChangesNothing) {
  SellerFixture f;
  f.state->seller->installs.map["old"] = seller::InstallRecord{"old", "claude-code"};
  // A 503 with a detail makes the command fail with the detail as its text; the old install stays
  // and no heartbeat is sent.
  f.market.script({{"method", "GET"},
                   {"path", "/api/v1/seller/machines"},
                   {"status", 503},
                   {"body", {{"code", "DOWN"}, {"detail", "Bảo trì."}}}});
  auto r = f.call(seller_sync, "seller_sync");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Bảo trì.");
  EXPECT_EQ(f.installs().size(), 1u);
  EXPECT_EQ(f.heartbeats(), 0);
}

// With no device id stored, sync picks the machine whose deviceId is the empty string.
TEST(SellerSync, WithoutDeviceIdMatchesEmptyDeviceId) {
  SellerFixture f(false);
  api::credential_delete("device-id");
  f.machines(Json::array(
      {Json{{"deviceId", ""},
            {"rentalEnabled", true},
            {"installations", Json::array({installation("i-9", "codex-cli", "Verified", "LoggedIn", true)})}}}));
  Json out = f.ok(seller_sync, "seller_sync");
  EXPECT_EQ(out["machine"]["deviceId"], "");
  EXPECT_EQ(f.installs().size(), 1u);
}

// Onboards (alice is not yet a seller), posts the machine, which answers id "m/1 x", posts one
// report per entry, then syncs against an empty machine list, so machine comes back null.
TEST(SellerRegister, OnboardsRegistersReportsAndSyncs) {
  SellerFixture f;
  f.market.script({{"method", "POST"}, {"path", "/api/v1/seller/machines"}, {"body", {{"id", "m/1 x"}}}});
  f.market.script(
      {{"method", "POST"}, {"prefix", "/api/v1/seller/machines/"}, {"times", -1}, {"body", Json::object()}});
  f.machines(Json::array());
  Json report{
      {"providerCode", "claude-code"},        {"version", "2.0.14"}, {"loggedIn", true},      {"probePassed", true},
      {"capabilities", {{"headless", true}}}, {"models", {"m"}},     {"steps", Json::array()}};
  Json out = f.ok(seller_register, "seller_register", Json{{"displayName", "   "}, {"reports", {report, report}}});
  EXPECT_TRUE(out["machine"].is_null());

  EXPECT_EQ(f.market.requests("/api/v1/seller/onboard").size(), 1u) << "alice is not a seller yet";
  auto machine = f.market.requests("/api/v1/seller/machines");
  ASSERT_GE(machine.size(), 1u);
  EXPECT_EQ(machine[0]["body"],
            (Json{{"deviceId", "dev-1"}, {"displayName", api::host_name().value_or("Máy của tôi")}}))
      << "a blank name is the host name";
  // The id "m/1 x" must reach the server as a single encoded path segment; in the key passed to
  // requests() the percent signs of that segment appear as %25.
  auto posted = f.market.requests("/api/v1/seller/machines/m%252F1%2520x/cli-installations");
  ASSERT_EQ(posted.size(), 2u) << "the machine id is one encoded path segment";
  // The report's steps field is not sent, and failureReason goes out as null.
  EXPECT_EQ(posted[0]["body"], (Json{{"providerCode", "claude-code"},
                                     {"version", "2.0.14"},
                                     {"loggedIn", true},
                                     {"probePassed", true},
                                     {"failureReason", nullptr},
                                     {"capabilities", {{"headless", true}}},
                                     {"models", {"m"}}}));
}

TEST(SellerRegister, NameChoiceSellerAccountAndFailures) {
  {
    SellerFixture f;
    ScopedEnv computer{"COMPUTERNAME", ""};
    // /me answering isSeller true means no onboard request is made.
    f.market.script({{"method", "GET"}, {"path", "/api/v1/me"}, {"body", {{"isSeller", true}}}});
    f.machines(Json::array());
    f.ok(seller_register, "seller_register", Json{{"displayName", "  "}, {"reports", Json::array()}});
    EXPECT_EQ(f.market.requests("/api/v1/seller/onboard").size(), 0u);
    const Json name = f.market.requests("/api/v1/seller/machines")[0]["body"]["displayName"];
    ASSERT_TRUE(name.is_string());
    EXPECT_FALSE(cli::is_blank(name.get<std::string>())) << "the Windows variable is not read; the host name is";
    EXPECT_EQ(f.market.requests("/api/v1/seller/machines")[0]["method"], "POST");
  }
  {
    SellerFixture f;
    f.machines(Json::array());
    // A name that is not blank is sent as given, surrounding spaces kept.
    f.ok(seller_register, "seller_register", Json{{"displayName", " Máy A "}, {"reports", Json::array()}});
    EXPECT_EQ(f.market.requests("/api/v1/seller/machines")[0]["body"]["displayName"], " Máy A ");
  }
  {
    // Without a device id, registration fails with "device not registered", but only after
    // onboarding has already been requested once.
    SellerFixture f(false);
    api::credential_delete("device-id");
    auto r = f.call(seller_register, "seller_register", Json{{"displayName", "x"}, {"reports", Json::array()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_text(), "device not registered");
    EXPECT_EQ(f.market.requests("/api/v1/seller/onboard").size(), 1u);
  }
  {
    SellerFixture f;
    // The first report post fails with 422; its detail becomes the error and the second report is
    // never sent; the machine id in the checked path is m-1 because the machine post is not
    // scripted here.
    f.market.script({{"method", "POST"},
                     {"prefix", "/api/v1/seller/machines/"},
                     {"status", 422},
                     {"body", {{"code", "BAD"}, {"detail", "Báo cáo sai."}}}});
    auto r = f.call(seller_register, "seller_register",
                    Json{{"displayName", "x"}, {"reports", {Json::object(), Json::object()}}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_text(), "Báo cáo sai.");
    EXPECT_EQ(f.market.requests("/api/v1/seller/machines/m-1/cli-installations").size(), 1u)
        << "the reports after the failing one are not sent";
  }
  {
    SellerFixture f;
    // A string where a list is expected fails argument parsing with a message naming the key and
    // command, before any request is sent.
    auto r = f.call(seller_register, "seller_register", Json{{"displayName", "x"}, {"reports", "none"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_text(),
              "invalid args `reports` for command `seller_register`: invalid type: expected a sequence");
    EXPECT_TRUE(f.market.requests("/api/v1/me").empty()) << "nothing is sent for a bad argument";
  }
}

TEST(SellerControls, StatusTableSwitchesAndStop) {
  SellerFixture f;
  auto& s = *f.state->seller;
  s.rental_enabled.store(true);
  // Four installs built positionally: "off" has its last flag false, "deg" its second-to-last flag
  // false, the rest all true.
  s.installs.map = {{"busy", {"busy", "claude-code", "", "", true, true, true}},
                    {"two", {"two", "claude-code", "", "", true, true, true}},
                    {"off", {"off", "codex-cli", "", "", true, true, false}},
                    {"deg", {"deg", "codex-cli", "", "", true, false, true}}};
  std::vector<runtime::Receiver<std::string>> controls;
  // Each session is stored under the sessions lock with its install id and control sender;
  // receivers go into controls in call order, so index 4 is t1 (b0, b1, b2, t0, t1).
  auto add_session = [&](const std::string& id, const std::string& install) {
    auto pair = runtime::queue<std::string>();
    auto& tx = pair.first;
    controls.push_back(std::move(pair.second));
    // run_on runs the coroutine to completion before returning, so capturing id, install and tx by
    // reference holds.
    run_on(f.rt, [&]() -> boost::asio::awaitable<void> {
      auto m = co_await s.sessions.lock();
      (*m)[id] = seller::SessionHandle{install, tx};
    }());
  };
  for (int i = 0; i < 3; ++i) add_session("b" + std::to_string(i), "busy");
  for (int i = 0; i < 2; ++i) add_session("t" + std::to_string(i), "two");
  auto statuses = [&] {
    std::map<std::string, std::string> out;
    for (const auto& r : run_on(f.rt, seller::resources_snapshot(s))) out[r["installationId"]] = r["status"];
    return out;
  };
  using M = std::map<std::string, std::string>;
  // With three sessions, busy reads Busy, while two, with two sessions, still reads Available.
  EXPECT_EQ(statuses(), (M{{"busy", "Busy"}, {"two", "Available"}, {"off", "Paused"}, {"deg", "Degraded"}}));

  // Pausing turns every install Paused except busy, which stays Busy; it sends keep-awake false
  // and one heartbeat.
  f.ok(seller_set_paused, "seller_set_paused", Json{{"paused", true}});
  EXPECT_EQ(statuses(), (M{{"busy", "Busy"}, {"two", "Paused"}, {"off", "Paused"}, {"deg", "Paused"}}));
  EXPECT_EQ(f.last_awake(), false);
  EXPECT_EQ(f.heartbeats(), 1);

  // Unpausing sends keep-awake true again; switching keep-awake off sends false but no heartbeat.
  f.ok(seller_set_paused, "seller_set_paused", Json{{"paused", false}});
  EXPECT_EQ(f.last_awake(), true);
  f.ok(seller_set_keep_awake, "seller_set_keep_awake", Json{{"keepAwake", false}});
  EXPECT_EQ(f.last_awake(), false);
  EXPECT_EQ(f.heartbeats(), 1) << "keep-awake changes send no heartbeat";
  // With rental off, asking to keep awake still sends false, and two reads Paused.
  s.rental_enabled.store(false);
  f.ok(seller_set_keep_awake, "seller_set_keep_awake", Json{{"keepAwake", true}});
  EXPECT_EQ(f.last_awake(), false) << "a machine not enabled for rent is not kept awake";
  EXPECT_EQ(statuses()["two"], "Paused");

  // The state lists all five sessions and reports keepAwake as asked, true, even though it was not
  // applied.
  Json state = f.ok(seller_state, "seller_state");
  EXPECT_EQ(state["sessions"].size(), 5u);
  EXPECT_EQ(state["keepAwake"], true);
  EXPECT_EQ(state["paused"], false);

  // Stopping a known session sends "seller-stopped" on its control queue and answers true; an
  // unknown id answers false.
  EXPECT_EQ(f.ok(seller_stop_session, "seller_stop_session", Json{{"sessionId", "t1"}}), true);
  EXPECT_EQ(controls[4].recv_blocking_for(1s), std::optional<std::string>("seller-stopped"));
  EXPECT_EQ(f.ok(seller_stop_session, "seller_stop_session", Json{{"sessionId", "nope"}}), false);
  // Dropping the receivers leaves b0's sender with nobody to hear it, yet stopping still answers
  // true while the session is registered.
  controls.clear();
  EXPECT_EQ(f.ok(seller_stop_session, "seller_stop_session", Json{{"sessionId", "b0"}}), true)
      << "a session still registered but gone answers true";
  // paused given as a string is refused.
  EXPECT_FALSE(f.call(seller_set_paused, "seller_set_paused", Json{{"paused", "yes"}}).ok());
}

}  // namespace
}  // namespace pelko::commands
