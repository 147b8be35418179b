// The API client against the fake marketplace: reply mapping, headers, renewal, time-out, TLS, redirects.
#include "api/client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "api/base_url.hpp"
#include "api/credentials.hpp"
#include "api/http.hpp"
#include "helpers/async.hpp"
#include "helpers/identity.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::api {
namespace {

using testing::Marketplace;
using testing::run_on;
using testing::ScopedEnv;

// Each test gets a fresh profile, so credentials stored by other tests stay out. Members are built
// in declaration order, so the profile variable is set before the fake marketplace and the client
// exist, and it is restored last.
struct ClientFixture {
  ScopedEnv profile{"PELKO_PROFILE", testing::fresh_profile()};
  Marketplace market;
  runtime::Runtime rt{2, 2};
  // The client is built by a lambda so that its base_url already names this fixture's marketplace,
  // which is declared and started before it.
  ApiClient client = [this] {
    ApiClient c;
    c.base_url = market.url();
    return c;
  }();

  // Runs one request to completion on the fixture's runtime and blocks the test thread until it
  // ends; the body is left out unless given.
  ApiResult call(const std::string& method, const std::string& path, std::optional<Json> body = std::nullopt) {
    return run_on(rt, request(client, method, path, std::move(body)));
  }
  // A failed sign-in is recorded by ASSERT_TRUE; inside a void helper it returns from the helper
  // only, not from the calling test.
  void sign_in() { ASSERT_TRUE(testing::sign_in_alice(rt, client)); }
};

// Each case scripts one reply on a fixed path and checks how the client maps it. Cases with no
// code expect success and the given value. The others expect an error code and status, plus either
// an exact message or the network-failure prefix.
TEST(ApiClient, ReplyMapping) {
  ClientFixture f;
  // Aggregate initialisation zeroes the trailing members. A case listing only name, rule and value
  // therefore has a null code and expects success. For example, "200 empty" expects a null JSON
  // value.
  struct Case {
    const char* name;
    Json rule;
    Json value;  // expected value; or
    const char* code;
    const char* message;
    int status;
  } cases[] = {
      {"204 with a body", {{"rawResponse", "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\nbody"}}, nullptr},
      {"200 empty", {{"status", 200}}, nullptr},
      {"200 not JSON", {{"status", 200}, {"rawBody", "plain words"}}, "plain words"},
      {"200 JSON", {{"status", 200}, {"body", {{"a", 1}}}}, {{"a", 1}}},
      {"422 code and detail",
       {{"status", 422}, {"body", {{"code", "BAD"}, {"detail", "Sai."}}}},
       nullptr,
       "BAD",
       "Sai.",
       422},
      {"422 numeric code, no detail",
       {{"status", 422}, {"body", {{"code", 5}}}},
       nullptr,
       "ERROR",
       "Đã có lỗi xảy ra.",
       422},
      {"500 HTML",
       {{"status", 500}, {"rawBody", "<html>oops</html>"}, {"contentType", "text/html"}},
       nullptr,
       "ERROR",
       "Đã có lỗi xảy ra.",
       500},
      {"200 cut off", {{"status", 200}, {"rawBody", "{\"a\":"}, {"truncate", true}}, nullptr, "NETWORK", nullptr, 0},
      {"no reply", {{"hangUp", true}}, nullptr, "NETWORK", nullptr, 0},
  };
  for (const auto& c : cases) {
    // The table's rule is copied before the path is added, so the cases stay unchanged.
    Json rule = c.rule;
    rule["path"] = "/api/v1/case";
    f.market.script(rule);
    auto out = f.call("GET", "/api/v1/case");
    // Success branch. For example, "200 not JSON" expects the raw text "plain words" back as a
    // JSON string, while a 204 reply yields null even when a body follows.
    if (!c.code) {
      ASSERT_TRUE(out.ok()) << c.name << ": " << coded(out.error());
      EXPECT_EQ(*out, c.value) << c.name;
      continue;
    }
    // Error branch. A failure with no status (0) is a transfer failure, reported as "NETWORK"; a
    // cut-off body counts as one.
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(api_error_of(out.error()).code, c.code) << c.name;
    EXPECT_EQ(api_error_of(out.error()).status, c.status) << c.name;
    // A null message marks a network case. Its text must begin with the fixed connection-failure
    // prefix, followed by the transfer's own description; rfind(prefix, 0) == 0 is a starts-with
    // test.
    if (c.message) {
      EXPECT_EQ(api_error_of(out.error()).message, c.message) << c.name;
    } else {
      EXPECT_EQ(api_error_of(out.error()).message.rfind("Không kết nối được máy chủ Pelko: ", 0), 0u)
          << api_error_of(out.error()).message;
    }
  }
}

// The first exchange succeeds and leaves the connection open for reuse; the second is scripted to
// hang up without replying. Exactly two requests per path prove the client reports NETWORK rather
// than sending again on a new connection, for GET as well as POST.
TEST(ApiClient, ARequestWhoseKeptConnectionClosesWithoutAReplyIsNotSentAgain) {
  ClientFixture f;
  runtime::Runtime one_thread{2, 1};  // both exchanges on one pool thread: the second reuses the first's connection
  for (const char* method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    // A separate path per method keeps the two loops' request counts apart.
    const std::string path = std::string("/api/v1/once-") + method;
    // The answer and the hang-up are scripted in the order the two calls are expected to meet
    // them.
    f.market.script(Json{{"path", path}, {"status", 200}, {"body", Json::object()}});
    f.market.script(Json{{"path", path}, {"hangUp", true}});
    std::optional<Json> body;
    // Only POST carries a body; GET sends none.
    if (std::string(method) == "POST") body = Json::object();
    EXPECT_TRUE(run_on(one_thread, request(f.client, method, path, body)).ok());
    auto cut = run_on(one_thread, request(f.client, method, path, body));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(api_error_of(cut.error()).code, "NETWORK");
    EXPECT_EQ(f.market.requests(path).size(), 2u);
  }
}

// The fake marketplace's reply reports the idempotency key it received. Only POST to the five
// listed paths gets one. A query string, another method or another path gets none.
TEST(ApiClient, IdempotencyKeyOnlyWhereACallMustNotRepeat) {
  ClientFixture f;
  f.sign_in();
  // Lowercase UUID version 4 form: the third group starts with 4, and the fourth with 8, 9, a or
  // b.
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  struct Case {
    const char* method;
    const char* path;
    bool key;
  } cases[] = {
      {"POST", "/api/v1/orders", true},
      {"POST", "/api/v1/orders/quick", true},
      {"POST", "/api/v1/seller/withdrawals", true},
      {"POST", "/api/v1/wallet/topups", true},
      {"POST", "/api/v1/orders/7/confirm-payment", true},
      {"POST", "/api/v1/orders?x=1", false},
      {"POST", "/api/v1/orders/7/sessions", false},
      {"PUT", "/api/v1/orders", false},
      {"PATCH", "/api/v1/topups", false},
      {"GET", "/api/v1/orders", false},
  };
  // insert returns false in .second for a key already seen, which catches a repeated key.
  std::set<std::string> keys;
  for (const auto& c : cases) {
    auto out = f.call(c.method, c.path, Json::object());
    ASSERT_TRUE(out.ok()) << c.method << " " << c.path << ": " << coded(out.error());
    // The key is null in the reply when the request carried none.
    const Json key = (*out)["idempotencyKey"];
    EXPECT_EQ(key.is_string(), c.key) << c.method << " " << c.path;
    if (key.is_string()) {
      EXPECT_TRUE(std::regex_match(key.get<std::string>(), uuid4)) << key;
      EXPECT_TRUE(keys.insert(key.get<std::string>()).second) << "a fresh key every time";
    }
  }
  // Headers and body: version, bearer, JSON only with a body.
  auto seen = f.market.requests("/api/v1/orders");
  EXPECT_EQ(seen[0]["headers"]["x-client-version"], "1.0.3");
  EXPECT_EQ(json::str(seen[0]["headers"], "authorization").rfind("Bearer at-", 0), 0u);
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  // A bodiless DELETE must carry no content-type header and an empty body.
  ASSERT_TRUE(f.call("DELETE", "/api/v1/nobody").ok());
  auto bare = f.market.requests("/api/v1/nobody");
  EXPECT_TRUE(bare[0]["headers"]["content-type"].is_null());
  EXPECT_EQ(bare[0]["bodyText"], "");
}

// Paths holding a space, CR/LF, a fragment, a ".." segment, a tab or a DEL byte are refused with
// "ERROR|invalid path", and nothing reaches the marketplace. The check at the end shows that ".."
// inside a segment name or in the query is allowed.
TEST(ApiClient, UnsafePathsAreRefusedBeforeSending) {
  ClientFixture f;
  for (const char* path : {"/api/v1/a b", "/api/v1/a\r\nX-Evil: 1", "/api/v1/a#frag", "/api/v1/../admin",
                           "/api/v1/a/..", "/api/v1/a\tb", "/api/v1/\x7f"}) {
    auto out = f.call("GET", path);
    ASSERT_FALSE(out.ok()) << path;
    EXPECT_EQ(coded(out.error()), "ERROR|invalid path") << path;
  }
  // requests() with no path counts every request the marketplace received.
  EXPECT_EQ(f.market.requests().size(), 0u);
  EXPECT_TRUE(is_safe_path("/api/v1/a..b/c?x=../y"));
}

TEST(ApiClient, RenewalOnceThenRetryOnce) {
  ClientFixture f;
  // No refresh token stored: the 401 becomes "not signed in".
  auto anonymous = f.call("GET", "/api/v1/me");
  ASSERT_FALSE(anonymous.ok());
  EXPECT_EQ(coded(anonymous.error()), "UNAUTHENTICATED|Chưa đăng nhập.");
  EXPECT_EQ(api_error_of(anonymous.error()).status, 401);

  f.sign_in();
  // After the marketplace expires access tokens, the next call is refused once, renewed once, and
  // retried. The last two of the three /me entries are the refused call and its retry.
  f.market.post("expire-access-tokens");
  auto renewed = f.call("GET", "/api/v1/me");
  ASSERT_TRUE(renewed.ok()) << coded(renewed.error());
  EXPECT_EQ((*renewed)["id"], "u-alice");
  EXPECT_EQ(f.market.requests("/api/v1/auth/refresh").size(), 1u);
  auto me = f.market.requests("/api/v1/me");
  ASSERT_EQ(me.size(), 3u);
  EXPECT_NE(me[1]["headers"]["authorization"], me[2]["headers"]["authorization"]) << "retried with the new token";

  // A retry answered 401 again is returned as it is, after exactly one renewal.
  f.market.script(Json{
      {"path", "/api/v1/twice"}, {"times", 2}, {"status", 401}, {"body", {{"code", "NOPE"}, {"detail", "Không."}}}});
  auto twice = f.call("GET", "/api/v1/twice");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(coded(twice.error()), "NOPE|Không.");
  EXPECT_EQ(f.market.requests("/api/v1/auth/refresh").size(), 2u);

  // Renewal refused: the stored token goes, the access token too, the user stays.
  f.market.script(Json{{"path", "/api/v1/auth/refresh"}, {"status", 403}, {"body", {{"code", "REVOKED"}}}});
  f.market.post("expire-access-tokens");
  auto refused = f.call("GET", "/api/v1/me");
  EXPECT_EQ(coded(refused.error()), "REVOKED|Đã có lỗi xảy ra.");
  EXPECT_FALSE(credential_get("refresh-token"));
  EXPECT_FALSE(access_token(f.client));
  EXPECT_TRUE(current_user(f.client));
}

// The same idempotency key must go out on both the refused request and its retry after renewal,
// whether the client made the key or the caller gave it.
TEST(ApiClient, OneIdempotencyKeyAcrossTheRenewalRetry) {
  ClientFixture f;
  f.sign_in();
  struct Case {
    const char* name;
    std::optional<std::string> given;
  } cases[] = {{"made here", std::nullopt}, {"the caller's", "k-42_ab"}};
  for (const auto& c : cases) {
    f.market.post("expire-access-tokens");
    // The count before the call indexes this iteration's two requests: seen[before] is the refused
    // request and seen[before + 1] the retry.
    const auto before = f.market.requests("/api/v1/orders").size();
    auto out = run_on(f.rt, request(f.client, "POST", "/api/v1/orders", Json::object(), c.given));
    ASSERT_TRUE(out.ok()) << c.name << ": " << coded(out.error());
    auto seen = f.market.requests("/api/v1/orders");
    ASSERT_EQ(seen.size(), before + 2) << c.name << ": refused once, then retried";
    const Json first = seen[before]["headers"]["idempotency-key"];
    ASSERT_TRUE(first.is_string()) << c.name;
    EXPECT_EQ(seen[before + 1]["headers"]["idempotency-key"], first) << c.name;
    if (c.given) {
      EXPECT_EQ(first, *c.given) << c.name;
    }
  }
  // A key given for any request is sent; a malformed one never leaves.
  auto any = run_on(f.rt, request(f.client, "POST", "/api/v1/notes", Json::object(), std::string("n-1")));
  ASSERT_TRUE(any.ok());
  EXPECT_EQ((*any)["idempotencyKey"], "n-1");
  // An empty key, a space, CR/LF or non-ASCII text is refused before sending; the marketplace's
  // total request count stays the same.
  for (const char* bad : {"", "a b", "k\r\nX: y", "ключ"}) {
    const auto before = f.market.requests().size();
    auto refused = run_on(f.rt, request(f.client, "POST", "/api/v1/orders", Json::object(), std::string(bad)));
    EXPECT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(f.market.requests().size(), before) << bad;
  }
  // The key length limit is 128 characters: 128 passes and 129 fails.
  EXPECT_FALSE(is_valid_idempotency_key(std::string(129, 'a')));
  EXPECT_TRUE(is_valid_idempotency_key(std::string(128, 'a')));
}

// Two requests start after the access token has expired, so both need a renewal. Both must
// succeed, with two refresh calls made one after the other.
TEST(ApiClient, SimultaneousRenewalsRunOneAfterAnother) {
  ClientFixture f;
  f.sign_in();
  f.market.post("expire-access-tokens");
  // co_spawn with use_future runs each request on the runtime while the test blocks on get().
  auto a = boost::asio::co_spawn(f.rt.executor(), request(f.client, "GET", "/api/v1/a", std::nullopt),
                                 boost::asio::use_future);
  auto b = boost::asio::co_spawn(f.rt.executor(), request(f.client, "GET", "/api/v1/b", std::nullopt),
                                 boost::asio::use_future);
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_TRUE(ra.ok()) << coded(ra.error());
  EXPECT_TRUE(rb.ok()) << coded(rb.error());
  auto renewals = f.market.requests("/api/v1/auth/refresh");
  ASSERT_EQ(renewals.size(), 2u);
  // Refresh tokens rotate: the second renewal could only succeed with the token the first one stored.
  EXPECT_NE(renewals[0]["body"]["refreshToken"], renewals[1]["body"]["refreshToken"]);
}

// The 300 ms limit covers the whole exchange, so a reply delayed 5000 ms must end as NETWORK well
// under 3 s.
TEST(ApiClient, TimeLimitCoversTheWholeExchange) {
  ClientFixture f;
  // A new HttpClient is installed on this client to carry the short time limit.
  f.client.http_client = std::make_shared<HttpClient>();
  f.client.http_client->total_timeout = std::chrono::milliseconds(300);
  f.market.script(Json{{"path", "/api/v1/slow"}, {"delayMs", 5000}, {"body", {{"late", true}}}});
  const auto start = std::chrono::steady_clock::now();
  auto out = f.call("GET", "/api/v1/slow");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(api_error_of(out.error()).code, "NETWORK");
}

TEST(ApiClient, RedirectElsewhereDropsTheBearer) {
  ClientFixture f;
  f.sign_in();
  // The redirect target is the marketplace's own port under the name localhost, so it is reached
  // as a different host.
  const std::string elsewhere = "http://localhost:" + std::to_string(f.market.port()) + "/api/v1/landing";
  f.market.script(Json{{"path", "/api/v1/moved"}, {"status", 302}, {"headers", {{"location", elsewhere}}}});
  (void)f.call("GET", "/api/v1/moved");
  auto landing = f.market.requests("/api/v1/landing");
  // At least one request at the landing path shows the redirect was followed.
  ASSERT_GE(landing.size(), 1u);
  EXPECT_TRUE(landing[0]["headers"]["authorization"].is_null());
}

TEST(ApiClient, BaseAddressFromTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    std::string expected;
  } cases[] = {
      {"http://127.0.0.1:9///", "http://127.0.0.1:9"},
      {"https://api.example.test/v", "https://api.example.test/v"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv env("PELKO_API_URL", c.env);
    EXPECT_EQ(base_url(), c.expected) << c.env.value_or("(unset)");
  }
  ScopedEnv unset("PELKO_API_URL", std::nullopt);
  EXPECT_EQ(base_url().rfind("https://", 0), 0u);
  EXPECT_NE(base_url().back(), '/');

  // A default-constructed ApiClient has no usable base address; sending through it ends as a
  // NETWORK error.
  runtime::Runtime rt{1, 1};
  ApiClient empty;
  auto out = run_on(rt, send_request(empty, "GET", "/api/v1/me", std::nullopt, std::nullopt));
  EXPECT_EQ(api_error_of(out.error()).code, "NETWORK");
}

// The common transfer failures are said in Vietnamese, the transfer's own words kept in brackets after them.
TEST(ApiClient, NetworkFailuresAreSaidInVietnamese) {
  // Each transfer code maps to a fixed leading phrase, and the transfer's own text follows in
  // brackets. CURLE_WRITE_ERROR, which has no phrase of its own, gets the generic network one.
  struct Case {
    CURLcode code;
    const char* said;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "không tìm thấy địa chỉ máy chủ"},
      {CURLE_COULDNT_CONNECT, "máy chủ không nhận kết nối"},
      {CURLE_OPERATION_TIMEDOUT, "máy chủ không trả lời trong thời hạn"},
      {CURLE_PEER_FAILED_VERIFICATION, "chứng chỉ bảo mật của máy chủ không được tin cậy"},
      {CURLE_RECV_ERROR, "kết nối bị ngắt giữa chừng"},
      {CURLE_URL_MALFORMAT, "địa chỉ máy chủ không hợp lệ"},
      {CURLE_WRITE_ERROR, "lỗi mạng"},
  };
  for (const auto& c : cases) {
    const std::string text = describe_failure(c.code, "detail");
    EXPECT_EQ(text.rfind(c.said, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(" (detail)")) << text;
  }
  // A real refused connection (nothing listens on the discard port).
  auto reply = perform(HttpClient{}, HttpRequest{"GET", "http://127.0.0.1:9/", {}, std::nullopt});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text().rfind("máy chủ không nhận kết nối hoặc không truy cập được (", 0), 0u)
      << reply.error().text();
}

}  // namespace
}  // namespace pelko::api
