// HTTPS and WSS against a test authority: the right host is trusted, another host's certificate is not.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "helpers/async.hpp"
#include "helpers/identity.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/test_certs.hpp"
#include "net/websocket.hpp"

namespace pelko::api {
namespace {

using testing::Marketplace;
using testing::run_on;
using testing::ScopedEnv;

TEST(Tls, TrustedAuthorityAndHostName) {
  testing::TempDir dir;
  const auto certs = testing::make_test_certs(dir.path());
  ScopedEnv trust("SSL_CERT_FILE", certs.ca.string());
  runtime::Runtime rt{2, 2};

  struct Case {
    const char* name;
    std::filesystem::path cert, key;
    bool trusted;
  } cases[] = {
      {"right host", certs.cert, certs.key, true},
      {"another host's certificate", certs.wrong_cert, certs.wrong_key, false},
  };
  for (const auto& c : cases) {
    Marketplace market({c.cert.string(), c.key.string()});
    ApiClient client;
    client.base_url = market.url();
    ASSERT_EQ(client.base_url.rfind("https://", 0), 0u);
    auto out = run_on(rt, send_request(client, "GET", "/api/v1/me", std::nullopt, std::nullopt));
    ASSERT_FALSE(out.ok());
    // A 401 from the server proves the TLS exchange went through; a refused certificate is "NETWORK".
    EXPECT_EQ(api_error_of(out.error()).status == 401, c.trusted) << c.name << ": " << coded(out.error());
    if (!c.trusted) {
      EXPECT_EQ(api_error_of(out.error()).code, "NETWORK") << c.name;
    }

    auto address = net::parse_ws_address("wss://127.0.0.1:" + std::to_string(market.port()) + "/gw/v1");
    ASSERT_TRUE(address.ok());
    auto ws = testing::run_on_strand(
        rt, [&](auto ex) { return net::connect_websocket(ex, *address, net::ConnectOptions{}); });
    // Without a token the upgrade is refused; that still needs a TLS session first.
    ASSERT_FALSE(ws.ok());
    EXPECT_EQ(ws.error().text() == "websocket upgrade", c.trusted) << c.name << ": " << ws.error().full();
  }
}

}  // namespace
}  // namespace pelko::api
