// The shared websocket client: address forms, and connection failures that name their step, never the path or query.
#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include "helpers/async.hpp"
#include "helpers/process.hpp"

namespace pelko::net {
namespace {

using namespace std::chrono_literals;
using testing::run_on_strand;

TEST(WsAddress, Forms) {
  struct Case {
    const char* name;
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
    const char* host_header;
    bool userinfo;
  } cases[] = {
      {"name, path and query", "wss://relay.example.test/s1?ticket=a%2B", true, "relay.example.test", "443",
       "/s1?ticket=a%2B", "relay.example.test", false},
      {"plain with a port", "ws://127.0.0.1:8080/gw/v1", false, "127.0.0.1", "8080", "/gw/v1", "127.0.0.1:8080", false},
      {"no path", "ws://example.test", false, "example.test", "80", "/", "example.test", false},
      {"query without a path", "ws://example.test?x=1", false, "example.test", "80", "/?x=1", "example.test", false},
      {"default port written out", "wss://h:443/a", true, "h", "443", "/a", "h", false},
      {"the other scheme's port", "ws://h:443/a", false, "h", "443", "/a", "h:443", false},
      {"IPv6 with a port", "wss://[::1]:9443/gw/v1?access_token=x", true, "::1", "9443", "/gw/v1?access_token=x",
       "[::1]:9443", false},
      {"IPv6 without a port", "ws://[fe80::1]/", false, "fe80::1", "80", "/", "[fe80::1]", false},
      {"IPv6 with an empty port", "ws://[::1]:/", false, "::1", "80", "/", "[::1]", false},
      {"credentials before the host", "wss://user:pw@h.test/x", true, "h.test", "443", "/x", "h.test", true},
  };
  for (const auto& c : cases) {
    auto a = parse_ws_address(c.url);
    ASSERT_TRUE(a.ok()) << c.name << ": " << a.error().full();
    EXPECT_EQ(a->tls, c.tls) << c.name;
    EXPECT_EQ(a->host, c.host) << c.name;
    EXPECT_EQ(a->port, c.port) << c.name;
    EXPECT_EQ(a->target, c.target) << c.name;
    EXPECT_EQ(a->host_header, c.host_header) << c.name;
    EXPECT_EQ(a->userinfo, c.userinfo) << c.name;
  }

  struct Bad {
    const char* url;
    const char* error;
  } bad[] = {
      {"ftp://host/gw/v1", "unsupported websocket address scheme"},
      {"https://host/", "unsupported websocket address scheme"},
      {"WS://host/", "unsupported websocket address scheme"},
      {"ws:///path", "invalid websocket address"},
      {"ws://:80/", "invalid websocket address"},
      {"ws://user@/", "invalid websocket address"},
      {"ws://[::1/", "invalid websocket address"},
      {"ws://[::1]x/", "invalid websocket address"},
      {"ws://[]:80/", "invalid websocket address"},
  };
  for (const auto& b : bad) {
    auto a = parse_ws_address(b.url);
    ASSERT_FALSE(a.ok()) << b.url;
    EXPECT_EQ(a.error().full(), b.error) << b.url;
  }
}

TEST(WebSocket, ConnectFailuresNameTheirStepButNotThePathOrQuery) {
  runtime::Runtime rt{2, 2};
  testing::SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  const std::string closed = std::to_string(testing::free_port());
  const std::string quiet = std::to_string(silent.port());

  struct Case {
    const char* name;
    std::string url;
    const char* step;
  } cases[] = {
      {"nobody listening", "ws://127.0.0.1:" + closed + "/s?ticket=SECRET", "connect"},
      {"no upgrade answer within the limit", "ws://127.0.0.1:" + quiet + "/s?ticket=SECRET", "websocket upgrade"},
      {"no TLS answer within the limit", "wss://127.0.0.1:" + quiet + "/s?ticket=SECRET", "TLS handshake"},
  };
  for (const auto& c : cases) {
    auto address = parse_ws_address(c.url);
    ASSERT_TRUE(address.ok()) << c.name;
    ConnectOptions options;
    options.connect_timeout = 150ms;
    auto ws = run_on_strand(rt, [&](auto ex) { return connect_websocket(ex, *address, options); });
    ASSERT_FALSE(ws.ok()) << c.name;
    EXPECT_EQ(ws.error().text(), c.step) << c.name << ": " << ws.error().full();
    EXPECT_EQ(ws.error().full().find("SECRET"), std::string::npos) << c.name << ": " << ws.error().full();
  }
}

}  // namespace
}  // namespace pelko::net
