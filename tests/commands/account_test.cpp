// The account commands end to end: the headless driver against the fake marketplace, with the real keyring.
#include <gtest/gtest.h>

#include "helpers/headless.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/test_certs.hpp"
#include "support/ids.hpp"

namespace pelko::commands {
namespace {

using testing::Headless;
using testing::Marketplace;
using testing::TempDir;

const char* const kAlice = "alice@example.com";
const char* const kAlicePassword = "correct horse";

// A driver with its own home and its own keyring profile, pointed at the fake.
struct Machine {
  // env() adds a trailing slash to the URL, and auth_state is later expected to report it without
  // one.
  explicit Machine(const Marketplace& market) : url(market.url()) {}

  // HOME and XDG_DATA_HOME point into this machine's own temporary directory. COMPUTERNAME
  // supplies the device name the registration sends, checked as test-box.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home.path().string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"PELKO_PROFILE", profile},
            {"PELKO_API_URL", url + "/"},
            {"COMPUTERNAME", "test-box"}};
  }
  std::unique_ptr<Headless> start() const { return std::make_unique<Headless>(env()); }

  TempDir home;
  // A fresh profile name per Machine keeps keyring entries of different tests apart. Two start()
  // calls on one Machine share home and profile, which is how a restart is simulated.
  std::string profile = "T" + ids::uuid_v4().substr(0, 8);
  std::string url;
};

Json login_args(const std::string& email, const std::string& password) {
  return Json{{"email", email}, {"password", password}};
}

// Two app lifetimes run on one Machine. The first signs in and registers the device; the second
// restores the session from what was stored, without a password.
TEST(Account, SignInRegistersOnceAndRestoresAfterRestart) {
  Marketplace market;
  Machine machine(market);
  std::string device_id;
  {
    auto app = machine.start();
    auto user = app->call("login", login_args(kAlice, kAlicePassword));
    ASSERT_TRUE(user.ok) << user.error;
    // The typed record, fields in their declared order.
    EXPECT_EQ(json::dump(user.result),
              R"({"accountType":"Buyer","avatarUrl":null,"displayName":"Alice","email":"alice@example.com",)"
              R"("emailVerified":true,"id":"u-alice","isSeller":false,"roles":["user"],"status":"Active",)"
              R"("totpEnabled":false})");
    EXPECT_EQ(app->wait_event("gateway").value_or(Json()), Json({{"connected", true}}));
    // The inbound heartbeat and the auth event show the fake actually accepted the gateway
    // connection, not only that the app reported it.
    market.wait_for("frames", "type=heartbeat&dir=in");
    auto auth = market.wait_for("events", "kind=auth");
    EXPECT_TRUE(json::boolean(auth[0]["detail"], "ok")) << "the gateway checks the signature";

    auto login = market.requests("/api/v1/auth/login");
    ASSERT_EQ(login.size(), 1u);
    // A first sign-in has no stored device id and no second factor, so both go out as null.
    EXPECT_TRUE(login[0]["body"]["deviceId"].is_null());
    EXPECT_TRUE(login[0]["body"]["totpCode"].is_null());
    auto reg = market.requests("/api/v1/devices");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0]["body"]["name"], "test-box");
    EXPECT_EQ(reg[0]["body"]["appVersion"], "1.0.3");
    EXPECT_EQ(json::str(reg[0]["body"], "os").rfind("linux ", 0), 0u);
    EXPECT_EQ(reg[0]["headers"]["x-client-version"], "1.0.3");
    EXPECT_EQ(reg[0]["headers"]["user-agent"], "PelkoDesktop/1.0.3");

    auto state = app->call("auth_state");
    ASSERT_TRUE(state.ok) << state.error;
    device_id = json::str(state.result, "deviceId");
    EXPECT_FALSE(device_id.empty());
    EXPECT_EQ(state.result["apiUrl"], market.url()) << "trailing slash removed";
    // A page loaded after the connection (a reload) reads it here rather than waiting for the next event.
    EXPECT_EQ(state.result["gatewayConnected"], true);
    // Later looks answer from memory: the device registered at the sign-in is not registered again.
    for (int i = 0; i < 3; ++i) {
      auto again = app->call("auth_state");
      ASSERT_TRUE(again.ok) << again.error;
      EXPECT_EQ(json::str(again.result, "deviceId"), device_id);
    }
    EXPECT_EQ(market.requests("/api/v1/devices").size(), 1u);
    EXPECT_EQ(app->finish(), 0);
  }
  // Counting frames before the restart lets the later wait ask for a heartbeat newer than any from
  // the first run.
  const auto frames_before = market.get("frames").size();
  {
    auto app = machine.start();
    // No login call: the user and device id come back from what the first run stored.
    auto state = app->call("auth_state");
    ASSERT_TRUE(state.ok) << state.error;
    EXPECT_EQ(json::str(state.result["user"], "id"), "u-alice");
    EXPECT_EQ(json::str(state.result, "deviceId"), device_id);
    EXPECT_EQ(state.result["version"], "1.0.3");
    // Same keys, so the same device, registered again once for the session restored after the restart.
    ASSERT_TRUE(app->call("auth_state").ok);
    auto devices = market.get("devices");
    ASSERT_EQ(devices.size(), 1u);
    // The one device id has two registrations: one at the first sign-in and one when the restored
    // session starts.
    EXPECT_EQ(devices[device_id]["registrations"], 2);
    EXPECT_EQ(app->wait_event("gateway").value_or(Json()), Json({{"connected", true}}));
    market.wait_for("frames", "type=heartbeat&dir=in&since=" + std::to_string(frames_before));

    // A later sign-in sends the stored device id.
    ASSERT_TRUE(app->call("login", login_args(kAlice, kAlicePassword)).ok);
    auto login = market.requests("/api/v1/auth/login");
    EXPECT_EQ(login.back()["body"]["deviceId"], device_id);
    EXPECT_EQ(app->finish(), 0);
  }
}

// The second account requires a second factor, so a login without one is refused.
TEST(Account, SecondFactorAndWrongPassword) {
  Marketplace market;
  Machine machine(market);
  auto app = machine.start();

  auto wrong = app->call("login", login_args(kAlice, "nope"));
  EXPECT_FALSE(wrong.ok);
  // Errors arrive as CODE|message.
  EXPECT_EQ(wrong.error, "INVALID_CREDENTIALS|Email hoặc mật khẩu không đúng.");

  struct Case {
    const char* name;
    Json totp;
    bool ok;
    Json sent;
  } cases[] = {
      {"absent", Json(), false, Json()},
      {"empty", "", false, Json()},
      {"wrong", "000000", false, "000000"},
      {"right", "123456", true, "123456"},
  };
  // An empty code counts as no code: the login fails and the request carries null. A wrong code is
  // sent as given and refused, and only the right one succeeds.
  for (const auto& c : cases) {
    Json args = login_args("bob@example.com", "hunter2");
    if (!c.totp.is_null()) args["totp"] = c.totp;
    auto reply = app->call("login", args);
    EXPECT_EQ(reply.ok, c.ok) << c.name << ": " << reply.error;
    if (std::string(c.name) == "absent") {
      EXPECT_EQ(reply.error, "TWO_FACTOR_REQUIRED|Cần mã xác thực hai lớp.");
    }
    EXPECT_EQ(market.requests("/api/v1/auth/login").back()["body"]["totpCode"], c.sent) << c.name;
  }
  EXPECT_EQ(app->finish(), 0);
}

// A failed sign-in stores nothing. auth_state then reports only the URL and version, and no
// refresh, profile fetch or gateway connection is attempted.
TEST(Account, NothingStoredMeansNoUserAndNoGateway) {
  Marketplace market;
  Machine machine(market);
  auto app = machine.start();
  ASSERT_FALSE(app->call("login", login_args(kAlice, "wrong")).ok);
  auto state = app->call("auth_state");
  ASSERT_TRUE(state.ok) << state.error;
  EXPECT_EQ(state.result, Json({{"apiUrl", market.url()},
                                {"deviceId", nullptr},
                                {"gatewayConnected", false},
                                {"user", nullptr},
                                {"version", "1.0.3"}}));
  EXPECT_EQ(market.requests("/api/v1/auth/refresh").size(), 0u) << "no refresh token stored, nothing to renew";
  EXPECT_EQ(market.requests("/api/v1/me").size(), 0u);
  EXPECT_EQ(market.get("events").size(), 0u) << "no gateway connection";

  // A call that needs a signed-in user is refused inside the app before any request is sent.
  auto call = app->call("api_request", Json{{"method", "GET"}, {"path", "/api/v1/orders"}});
  EXPECT_EQ(call.error, "UNAUTHENTICATED|Chưa đăng nhập.");
  EXPECT_EQ(app->finish(), 0);
}

// Logout revokes the refresh token, closes the gateway and clears memory. A second logout sends
// nothing and succeeds.
TEST(Account, LogoutClearsEverythingAndStopsTheGateway) {
  Marketplace market;
  Machine machine(market);
  auto app = machine.start();
  ASSERT_TRUE(app->call("login", login_args(kAlice, kAlicePassword)).ok);
  ASSERT_EQ(app->wait_event("gateway").value_or(Json()), Json({{"connected", true}}));

  auto out = app->call("logout");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.result.is_null());
  EXPECT_EQ(app->wait_event("gateway").value_or(Json()), Json({{"connected", false}}));
  market.wait_for("events", "kind=close");
  auto revoked = market.requests("/api/v1/auth/logout");
  ASSERT_EQ(revoked.size(), 1u);
  // The revoke request carries no authorization header; the refresh token in its body, beginning
  // rt-, names the session to end.
  EXPECT_TRUE(revoked[0]["headers"]["authorization"].is_null());
  EXPECT_EQ(json::str(revoked[0]["body"], "refreshToken").rfind("rt-", 0), 0u);

  auto state = app->call("auth_state");
  EXPECT_TRUE(state.result["user"].is_null());
  EXPECT_TRUE(state.result["deviceId"].is_null());
  EXPECT_EQ(market.requests("/api/v1/auth/refresh").size(), 0u);

  // Signed out already: no request, still fine.
  EXPECT_TRUE(app->call("logout").ok);
  EXPECT_EQ(market.requests("/api/v1/auth/logout").size(), 1u);
  // Waiting 300 ms for an event that must not come shows the first logout left no gateway task
  // behind to report again.
  EXPECT_FALSE(app->wait_event("gateway", std::chrono::milliseconds(300))) << "no second gateway task";
  EXPECT_EQ(app->finish(), 0);
}

TEST(Account, ForcedLogoutFromTheGateway) {
  Marketplace market;
  Machine machine(market);
  auto app = machine.start();
  ASSERT_TRUE(app->call("login", login_args(kAlice, kAlicePassword)).ok);
  ASSERT_EQ(app->wait_event("gateway").value_or(Json()), Json({{"connected", true}}));
  market.wait_for("frames", "type=heartbeat&dir=in");
  // The server pushes force_logout on the live connection. The app forwards it to the page with a
  // null payload, revokes the token itself (one logout request is seen) and drops the user.
  ASSERT_EQ(market.push_frame(Json{{"type", "force_logout"}}), 1);
  EXPECT_EQ(app->wait_event("server-event").value_or(Json()), Json({{"type", "force_logout"}, {"payload", nullptr}}));
  EXPECT_EQ(market.requests("/api/v1/auth/logout").size(), 1u);
  auto state = app->call("auth_state");
  EXPECT_TRUE(state.result["user"].is_null());
  EXPECT_EQ(app->finish(), 0);
}

TEST(Account, ApiRequestChecksPathAndMethod) {
  Marketplace market;
  Machine machine(market);
  auto app = machine.start();
  ASSERT_TRUE(app->call("login", login_args(kAlice, kAlicePassword)).ok);
  // Each row is either refused with its error and sends nothing, or reaches the server with the
  // method upper-cased and path and body unchanged. The path must start with /api/v1/ and hold no
  // blank, line break or dot-dot segment. The path is checked before the method, as the row with
  // both wrong shows.
  struct Case {
    const char* name;
    Json method;
    std::string path;
    Json body;
    const char* error;    // nullptr: passes through
    const char* sent_as;  // the method the server saw
  } cases[] = {
      {"lower-case get", "get", "/api/v1/me", nullptr, nullptr, "GET"},
      {"exactly the prefix", "GET", "/api/v1/", nullptr, nullptr, "GET"},
      {"extension method", "purge", "/api/v1/cache", nullptr, nullptr, "PURGE"},
      {"with a body", "Post", "/api/v1/notes?x=1", Json{{"text", "chào"}}, nullptr, "POST"},
      {"other version", "GET", "/api/v2/me", nullptr, "invalid path", nullptr},
      {"no leading slash", "GET", "api/v1/me/x", nullptr, "invalid path", nullptr},
      {"too short", "GET", "/api/v1", nullptr, "invalid path", nullptr},
      {"blank in path", "GET", "/api/v1/a b", nullptr, "invalid path", nullptr},
      {"line break in path", "GET", "/api/v1/a\r\nX: y", nullptr, "invalid path", nullptr},
      {"dot-dot segment", "GET", "/api/v1/../admin", nullptr, "invalid path", nullptr},
      {"path checked first", "G ET", "/api/v2/me", nullptr, "invalid path", nullptr},
      {"blank in method", "G ET", "/api/v1/me", nullptr, "invalid HTTP method", nullptr},
      {"empty method", "", "/api/v1/me", nullptr, "invalid HTTP method", nullptr},
  };
  for (const auto& c : cases) {
    // Counting every request before the call is how a refused row is shown to have sent nothing.
    const auto before = market.requests().size();
    Json args{{"method", c.method}, {"path", c.path}};
    if (!c.body.is_null()) args["body"] = c.body;
    auto reply = app->call("api_request", args);
    if (c.error) {
      EXPECT_EQ(reply.error, c.error) << c.name;
      EXPECT_EQ(market.requests().size(), before) << c.name << ": nothing sent";
      continue;
    }
    ASSERT_TRUE(reply.ok) << c.name << ": " << reply.error;
    auto seen = market.requests().back();
    EXPECT_EQ(seen["method"], c.sent_as) << c.name;
    EXPECT_EQ(seen["target"], c.path) << c.name;
    EXPECT_EQ(seen["body"], c.body) << c.name;
  }
  // A scripted 409 shows the server's code and detail come back joined as CODE|detail.
  market.script(
      Json{{"path", "/api/v1/fails"}, {"status", 409}, {"body", {{"code", "CONFLICT"}, {"detail", "Trùng."}}}});
  EXPECT_EQ(app->call("api_request", Json{{"method", "POST"}, {"path", "/api/v1/fails"}}).error, "CONFLICT|Trùng.");
  // The page's idempotency key for one user action is sent as it is; a malformed one is refused unsent.
  auto keyed =
      app->call("api_request", Json{{"method", "POST"}, {"path", "/api/v1/orders"}, {"idempotencyKey", "act-1"}});
  ASSERT_TRUE(keyed.ok) << keyed.error;
  EXPECT_EQ(market.requests().back()["headers"]["idempotency-key"], "act-1");
  const auto before = market.requests().size();
  EXPECT_EQ(
      app->call("api_request", Json{{"method", "POST"}, {"path", "/api/v1/orders"}, {"idempotencyKey", "a b"}}).error,
      "invalid idempotency key");
  EXPECT_EQ(market.requests().size(), before);
  EXPECT_EQ(app->finish(), 0);
}

// The fake serves TLS with a generated certificate. Pointing SSL_CERT_FILE at the generated CA
// lets the app trust it for both the HTTPS calls and the secure gateway socket.
TEST(Account, SignInOverHttpsAndWss) {
  TempDir dir;
  const auto certs = testing::make_test_certs(dir.path());
  Marketplace market({certs.cert.string(), certs.key.string()});
  Machine machine(market);
  auto env = machine.env();
  env["SSL_CERT_FILE"] = certs.ca.string();
  Headless app(env);
  auto user = app.call("login", login_args(kAlice, kAlicePassword));
  ASSERT_TRUE(user.ok) << user.error;
  EXPECT_EQ(app.wait_event("gateway").value_or(Json()), Json({{"connected", true}}));
  market.wait_for("frames", "type=heartbeat&dir=in");
  EXPECT_EQ(app.finish(), 0);
}

// No bus at all, and a bus where nothing provides the Secret Service (and nothing can be started for it): the
// sign-in fails with words on what is missing, and nothing is kept.
TEST(Account, WithoutASecretServiceNothingIsKept) {
  TempDir dir;
  // A private session bus listens on a socket in the temporary directory and allows any send,
  // eavesdrop and name ownership. The config lists no services, so nothing on it provides the
  // keyring.
  const auto config =
      dir.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=)" +
                                (dir / "bus").string() + R"(</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
</policy></busconfig>)");
  testing::Process bus({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()});
  // The daemon creates the socket file once it listens. Waiting for it avoids connecting too
  // early, and the daemon's output is shown if it never appears.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(dir / "bus"); })) << bus.output();

  // The first address names a socket that does not exist; the second names the live bus, which has
  // no keyring.
  for (const std::string& address :
       std::vector<std::string>{"unix:path=/nonexistent/pelko-test-bus", "unix:path=" + (dir / "bus").string()}) {
    SCOPED_TRACE(address);
    Marketplace market;
    Machine machine(market);
    auto env = machine.env();
    env["DBUS_SESSION_BUS_ADDRESS"] = address;
    Headless app(env);
    auto login = app.call("login", login_args(kAlice, kAlicePassword));
    ASSERT_FALSE(login.ok);
    EXPECT_TRUE(
        login.error.starts_with("KEYRING|Không có kho khóa bí mật (dịch vụ Secret Service) trong phiên làm việc này"))
        << login.error;
    // Besides the KEYRING code and explanation, the message must name a concrete keyring program.
    EXPECT_NE(login.error.find("gnome-keyring"), std::string::npos) << login.error;
    auto state = app.call("auth_state");
    EXPECT_TRUE(state.result["user"].is_null()) << "memory untouched when the token cannot be stored";
    EXPECT_EQ(app.finish(), 0);
  }
}

}  // namespace
}  // namespace pelko::commands
