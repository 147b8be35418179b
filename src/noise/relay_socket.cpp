/*
 * Opens the relay websocket and wraps it behind RelaySocket. connect_socket parses the URL into an
 * Address and resolves it. It then connects TCP under the connect timeout and, for wss, builds a
 * TLS context and sets SNI and the host check before the TLS handshake. Finally it performs the
 * websocket upgrade. WsSocket is one template for the plain and TLS streams; for TLS it holds the
 * context the stream borrows.
 */
#include "noise/relay_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include <optional>

namespace pelko::noise {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Completions arrive as tuples that start with an error_code instead of throwing, and every caller
// turns that code into a Result error.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

struct Address {
  bool tls = false;
  std::string host;         // without brackets, for resolving and certificate checks
  std::string host_header;  // as written in the address, with the port when one was given
  std::string port;
  std::string target;
};

Result<Address> parse_address(std::string_view url) {
  Address a;
  if (url.starts_with("wss://")) {
    a.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return Error("relay address must start with ws:// or wss://");
  }
  // The authority ends at the first '/' or '?', whichever comes first.
  const auto slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  a.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  // A query without a path gets "/" in front, because a request target must begin with '/'.
  if (a.target.front() == '?') a.target.insert(0, "/");
  if (authority.empty() || authority.find('@') != std::string_view::npos) return Error("invalid relay address");
  a.host_header = std::string(authority);
  std::string_view host = authority, port;
  // A bracketed host is taken from inside the brackets, and the port is read only after "]:". Any
  // other character after ']' is rejected, and "[x]:" leaves the port empty so the default
  // applies.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error("invalid relay address");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return Error("invalid relay address");
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error("invalid relay address");
  a.host = std::string(host);
  // The default ports are 443 for wss and 80 for ws.
  a.port = port.empty() ? (a.tls ? "443" : "80") : std::string(port);
  return a;
}

std::string describe(const boost::system::error_code& ec) { return ec.message(); }

// One implementation serves both the plain and the TLS stream, and it adds the lifetime holder
// that the TLS variant needs.
template <class Stream>
class WsSocket final : public RelaySocket {
 public:
  // keep holds what the stream borrows (the TLS context) for the socket's whole life.
  template <class... Args>
  explicit WsSocket(std::shared_ptr<void> keep, Args&&... args)
      : keep_(std::move(keep)), ws_(std::forward<Args>(args)...) {}

  // The stream is exposed so that connect_socket and open_websocket can configure it and connect
  // it before it is handed out as a RelaySocket.
  websocket::stream<Stream>& ws() { return ws_; }

  asio::awaitable<Result<SocketMessage>> read() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, kToken);
    // A close frame from the peer ends the stream in a normal way, so it becomes a Closed message
    // rather than an error.
    if (ec == websocket::error::closed) co_return SocketMessage{SocketMessage::Kind::Closed, {}};
    if (ec) co_return Error(describe(ec)).context("websocket read");
    // got_text describes the message that was just read, which is how the frame kind is reported.
    co_return SocketMessage{ws_.got_text() ? SocketMessage::Kind::Text : SocketMessage::Kind::Binary,
                            beast::buffers_to_string(buffer.data())};
  }

  asio::awaitable<Status> write_binary(std::span<const std::uint8_t> data) override {
    // Binary mode is set before every write, so each message goes out as binary frames.
    ws_.binary(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(data.data(), data.size()), kToken);
    if (ec) co_return Error(describe(ec)).context("websocket write");
    co_return Status{};
  }

  asio::awaitable<Status> ping() override {
    auto [ec] = co_await ws_.async_ping({}, kToken);
    if (ec) co_return Error(describe(ec)).context("websocket ping");
    co_return Status{};
  }

  asio::awaitable<Status> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_reason{}, kToken);
    if (ec) co_return Error(describe(ec)).context("websocket close");
    co_return Status{};
  }

  // Only the TCP layer is shut down and closed: no Close frame and no TLS shutdown are sent.
  // Errors are ignored because the connection is being dropped anyway.
  void abort() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  // Declared before ws_ so it is destroyed after it; members are destroyed in reverse order, which
  // keeps the TLS context alive as long as the stream.
  std::shared_ptr<void> keep_;
  websocket::stream<Stream> ws_;
};

using PlainSocket = WsSocket<beast::tcp_stream>;
using TlsSocket = WsSocket<beast::ssl_stream<beast::tcp_stream>>;

template <class Socket>
asio::awaitable<Status> open_websocket(Socket& socket, const Address& a, const SocketOptions& options) {
  auto& ws = socket.ws();
  // The handshake limit is connect_timeout, there is no idle limit and the stream sends no
  // keep-alive pings.
  ws.set_option(websocket::stream_base::timeout{
      options.connect_timeout, websocket::stream_base::none(), /*keep_alive_pings=*/false});
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "PelkoDesktop/" PELKO_VERSION); }));
  // The Host header is the authority as written, brackets and port included.
  auto [ec] = co_await ws.async_handshake(a.host_header, a.target, kToken);
  if (ec) co_return Error(describe(ec)).context("websocket upgrade");
  co_return Status{};
}

Result<std::shared_ptr<ssl::context>> make_tls_context(const SocketOptions& options) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return Error(describe(ec)).context("load system certificates");
  if (!options.extra_ca_file.empty()) {
    ctx->load_verify_file(options.extra_ca_file, ec);
    if (ec) return Error(describe(ec)).context("load certificate authority file");
  }
  // Peer verification must be enabled, or the host check set later would not reject a bad
  // certificate.
  ctx->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  return ctx;
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<RelaySocket>>> connect_socket(asio::any_io_executor ex, std::string url,
                                                                    SocketOptions options) {
  auto address = parse_address(url);
  if (!address) co_return std::move(address).error();
  const Address& a = *address;

  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(a.host, a.port, kToken);
  if (rec) co_return Error(describe(rec)).context("resolve " + a.host);

  if (!a.tls) {
    // A plain stream borrows nothing, so keep is null.
    auto socket = std::make_shared<PlainSocket>(nullptr, ex);
    auto& tcp_layer = beast::get_lowest_layer(socket->ws());
    // The stream's expiry covers only the TCP connect. It is cleared before the upgrade so that
    // the websocket timeout option governs from then on.
    tcp_layer.expires_after(options.connect_timeout);
    auto [cec, ep] = co_await tcp_layer.async_connect(endpoints, kToken);
    if (cec) co_return Error(describe(cec)).context("connect");
    tcp_layer.expires_never();
    if (auto st = co_await open_websocket(*socket, a, options); !st) co_return std::move(st).error();
    co_return std::shared_ptr<RelaySocket>(std::move(socket));
  }

  auto ctx = make_tls_context(options);
  if (!ctx) co_return std::move(ctx).error();
  // The context is both kept by the socket and passed by reference to the ssl_stream that borrows
  // it.
  auto socket = std::make_shared<TlsSocket>(*ctx, ex, **ctx);
  auto& tls = socket->ws().next_layer();
  auto& tcp_layer = beast::get_lowest_layer(socket->ws());

  boost::system::error_code addr_ec;
  // SNI carries only host names, so an IP literal is detected here and sent without a server name.
  asio::ip::make_address(a.host, addr_ec);
  const bool is_ip = !addr_ec;
  if (!is_ip && SSL_set_tlsext_host_name(tls.native_handle(), a.host.c_str()) != 1)
    co_return Error("cannot set server name").context("tls");
  // Checks the certificate against the host name, or against the IP address when the address gives one.
  if (SSL_set1_host(tls.native_handle(), a.host.c_str()) != 1) co_return Error("cannot set host check").context("tls");

  // For TLS this deadline spans both the TCP connect and the TLS handshake.
  tcp_layer.expires_after(options.connect_timeout);
  auto [cec, ep] = co_await tcp_layer.async_connect(endpoints, kToken);
  if (cec) co_return Error(describe(cec)).context("connect");
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kToken);
  if (hec) co_return Error(describe(hec)).context("tls handshake");
  tcp_layer.expires_never();
  if (auto st = co_await open_websocket(*socket, a, options); !st) co_return std::move(st).error();
  co_return std::shared_ptr<RelaySocket>(std::move(socket));
}

}  // namespace pelko::noise
