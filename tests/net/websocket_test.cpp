// The shared websocket client: address forms, connection failures that name their step, never the path or query,
// messages written as single frames, and the watch for a silent peer.
#include "net/websocket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "helpers/async.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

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
    // Long enough that a loaded machine still connects to the local listener within it: the silent cases then fail
    // at their own step.
    options.connect_timeout = 1s;
    auto ws = run_on_strand(rt, [&](auto ex) { return connect_websocket(ex, *address, options); });
    ASSERT_FALSE(ws.ok()) << c.name;
    EXPECT_EQ(ws.error().text(), c.step) << c.name << ": " << ws.error().full();
    EXPECT_EQ(ws.error().full().find("SECRET"), std::string::npos) << c.name << ": " << ws.error().full();
  }
}

// The lookup of the host counts within the connect limit. A child process gets namespaces of its own in which
// /etc/resolv.conf names 127.0.0.1, where a socket takes the queries and never answers: the connect ends when the
// limit passes, long before the system's resolver would give up (seconds per attempt).
std::string connect_through_silent_resolver(const std::filesystem::path& resolv_conf) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return "SKIP: no namespaces";
  auto write_to = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
  };
  if (!write_to("/proc/self/setgroups", "deny") || !write_to("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_to("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "SKIP: no id maps";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "SKIP: no bind mount";
  const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &lo) != 0) return "loopback flags unreadable";
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  if (::ioctl(control, SIOCSIFFLAGS, &lo) != 0) return "loopback not up";
  // The resolver that never answers: queries pile up unread.
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (silent < 0 || ::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return "port 53 not bound";

  // Never destroyed: its destructor would wait for the abandoned lookup (the process ends with _exit).
  auto& io = *new boost::asio::io_context;
  auto address = parse_ws_address("ws://relay.pelko.test:9/s?ticket=SECRET");
  if (!address) return "address: " + address.error().full();
  ConnectOptions options;
  options.connect_timeout = 300ms;
  auto done =
      boost::asio::co_spawn(io, connect_websocket(io.get_executor(), *address, options), boost::asio::use_future);
  // Not io.run(): the abandoned lookup keeps the context busy until the system gives up on it.
  while (done.wait_for(0s) != std::future_status::ready) io.run_one();
  auto ws = done.get();
  return ws ? std::string("connected") : ws.error().full();
}

TEST(WebSocket, ALookupThatNeverAnswersEndsWithinTheConnectLimit) {
  testing::TempDir dir;
  const auto resolv_conf = dir.write("resolv.conf", "nameserver 127.0.0.1\n");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    const std::string said = connect_through_silent_resolver(resolv_conf);
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);  // without waiting for the abandoned lookup
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0) said.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (said.starts_with("SKIP: ")) GTEST_SKIP() << said;
  const std::string timed_out = boost::system::error_code(boost::asio::error::timed_out).message();
  EXPECT_EQ(said, "resolve relay.pelko.test: " + timed_out);
}

// Every message leaves as one frame (FIN set, its own opcode, the whole length), whatever its size: a relay chunk is
// one binary frame of its flag byte and sealed payload, and the relay is not handed it in pieces.
TEST(WebSocket, EachMessageIsOneFrame) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context server_io;
  tcp::acceptor acceptor(server_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  const std::vector<std::size_t> sizes = {1, 125, 126, 4096, 4097, 60017, 65535, 65536, 300000};
  struct Header {
    int first_byte = 0;
    std::uint64_t length = 0;
  };
  std::vector<Header> headers;
  // The server takes the upgrade, then reads the frames' bytes itself.
  auto serve = [&] {
    boost::beast::websocket::stream<tcp::socket> ws(acceptor.accept());
    ws.accept();
    auto& raw = ws.next_layer();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::uint8_t head[2];
      asio::read(raw, asio::buffer(head));
      Header h{head[0], head[1] & 0x7fu};
      const std::size_t extra = h.length == 126 ? 2 : h.length == 127 ? 8 : 0;
      std::uint8_t ext[8];
      asio::read(raw, asio::buffer(ext, extra));
      if (extra > 0) h.length = 0;
      for (std::size_t k = 0; k < extra; ++k) h.length = h.length << 8 | ext[k];
      std::vector<std::uint8_t> rest(4 + h.length);  // the mask key and the payload
      asio::read(raw, asio::buffer(rest));
      headers.push_back(h);
    }
  };
  std::thread server([&] {
    try {
      serve();
    } catch (const std::exception&) {
      // what was read so far is checked below
    }
  });

  runtime::Runtime rt{2, 2};
  auto address = parse_ws_address("ws://127.0.0.1:" + std::to_string(port) + "/s");
  ASSERT_TRUE(address.ok());
  auto written = run_on_strand(rt, [&](auto ex) -> boost::asio::awaitable<Status> {
    ConnectOptions options;
    auto ws = co_await connect_websocket(ex, *address, options);
    if (!ws) co_return std::move(ws).error();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Status st;
      if (i % 2 == 0) {
        const std::vector<std::uint8_t> bytes(sizes[i], 0x5a);
        st = co_await (*ws)->write_binary(bytes);
      } else {
        st = co_await (*ws)->write_text(std::string(sizes[i], 'a'));
      }
      if (!st) co_return st;
    }
    co_return Status{};
  });
  if (!written.ok()) ::shutdown(acceptor.native_handle(), SHUT_RDWR);  // a server still waiting to accept
  server.join();
  ASSERT_EQ(headers.size(), sizes.size()) << (written.ok() ? "" : written.error().full());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(headers[i].first_byte, i % 2 == 0 ? 0x82 : 0x81) << sizes[i] << " bytes: FIN and the message's kind";
    EXPECT_EQ(headers[i].length, sizes[i]) << "the whole message in the one frame";
  }
  EXPECT_TRUE(written.ok()) << written.error().full();
}

// With an idle limit, a quiet connection is pinged after half of it: a peer that answers the pings is kept however
// long nothing else comes, and one that answers nothing is given up, the pending read failing with a timeout.
TEST(WebSocket, AQuietPeerIsPingedAndKeptWhileItAnswersAndGivenUpWhenSilent) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  using tcp = asio::ip::tcp;
  struct Case {
    const char* name;
    bool answers;
  };
  for (const Case c : {Case{"answering peer", true}, Case{"silent peer", false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context server_io;
    tcp::acceptor acceptor(server_io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::mutex m;
    std::condition_variable cv;
    bool client_done = false;
    int pings = 0;  // the server thread's until it is joined
    // The answering server reads (which answers every ping) and sends one message once it has seen two pings; the
    // silent one takes the upgrade and then reads nothing until the client is done.
    std::thread server([&] {
      try {
        websocket::stream<tcp::socket> ws(acceptor.accept());
        ws.accept();
        if (!c.answers) {
          std::unique_lock l(m);
          cv.wait(l, [&] { return client_done; });
          return;
        }
        const std::string message = "still here";
        boost::beast::flat_buffer buffer;
        ws.control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
          if (kind == websocket::frame_type::ping && ++pings == 2)
            ws.async_write(asio::buffer(message), [](boost::system::error_code, std::size_t) {});
        });
        ws.async_read(buffer, [](boost::system::error_code, std::size_t) {});
        server_io.run();  // until the client hangs up
      } catch (const std::exception&) {
        // the client's side says what went wrong
      }
    });

    runtime::Runtime rt{2, 2};
    auto address = parse_ws_address("ws://127.0.0.1:" + std::to_string(port) + "/s");
    ASSERT_TRUE(address.ok());
    auto read = run_on_strand(rt, [&](auto ex) -> boost::asio::awaitable<Result<WsMessage>> {
      ConnectOptions options;
      options.idle_timeout = 2000ms;  // production waits a minute
      auto ws = co_await connect_websocket(ex, *address, options);
      if (!ws) co_return std::move(ws).error();
      co_return co_await (*ws)->read();
    });
    {
      std::lock_guard l(m);
      client_done = true;
    }
    cv.notify_all();
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    server.join();
    if (c.answers) {
      ASSERT_TRUE(read.ok()) << read.error().full();
      EXPECT_EQ(read->data, "still here");
      EXPECT_GE(pings, 2);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().full(),
                "websocket read: " + boost::system::error_code(boost::beast::error::timeout).message());
    }
  }
}

}  // namespace
}  // namespace pelko::net
