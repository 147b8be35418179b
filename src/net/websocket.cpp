#include "net/websocket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/try.hpp"

namespace pelko::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kToken = asio::as_tuple(asio::use_awaitable);
using Clock = asio::steady_timer::clock_type;

Error failure(std::string step, const boost::system::error_code& ec) {
  return Error(ec.message()).context(std::move(step));
}

// An end of stream without a Close frame counts as the peer closing: servers and proxies often just hang up.
bool is_close(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

template <class Stream>
class Socket final : public WebSocket {
 public:
  // keep holds what the stream borrows (the TLS context) for the socket's whole life.
  template <class... Args>
  explicit Socket(std::shared_ptr<void> keep, Args&&... args)
      : keep_(std::move(keep)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<Stream>& ws() { return ws_; }

  asio::awaitable<Result<WsMessage>> read() override {
    // One buffer for every read (one read at a time): a stream of large messages does not grow a new one each time.
    read_buffer_.consume(read_buffer_.size());
    if (read_buffer_.capacity() > kKeepReadBuffer) read_buffer_ = beast::flat_buffer();
    auto [ec, n] = co_await ws_.async_read(read_buffer_, kToken);
    if (is_close(ec)) co_return WsMessage{WsMessage::Kind::Close, {}};
    if (ec) co_return failure("websocket read", ec);
    co_return WsMessage{ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                        beast::buffers_to_string(read_buffer_.data())};
  }

  asio::awaitable<Status> write_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kToken);
    if (ec) co_return failure("websocket write", ec);
    co_return Status{};
  }

  asio::awaitable<Status> write_binary(std::span<const std::uint8_t> data) override {
    ws_.binary(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(data.data(), data.size()), kToken);
    if (ec) co_return failure("websocket write", ec);
    co_return Status{};
  }

  asio::awaitable<Status> ping() override {
    auto [ec] = co_await ws_.async_ping({}, kToken);
    if (ec) co_return failure("websocket ping", ec);
    co_return Status{};
  }

  asio::awaitable<Status> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_reason{}, kToken);
    if (ec) co_return failure("websocket close", ec);
    co_return Status{};
  }

  void drop() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  static constexpr std::size_t kKeepReadBuffer = 1u << 20;

  std::shared_ptr<void> keep_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer read_buffer_;
};

using PlainSocket = Socket<beast::tcp_stream>;
using TlsSocket = Socket<beast::ssl_stream<beast::tcp_stream>>;

// A context per connection: the system store is read afresh (SSL_CERT_FILE and SSL_CERT_DIR honoured), and the
// extra authority belongs to this connection alone.
Result<std::shared_ptr<ssl::context>> make_tls_context(const ConnectOptions& options) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return failure("load system certificates", ec);
  if (!options.extra_ca_file.empty()) {
    ctx->load_verify_file(options.extra_ca_file, ec);
    if (ec) return failure("load certificate authority file", ec);
  }
  ctx->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  return ctx;
}

// The TCP connection, with keep-alive probes so that a silently vanished peer is noticed by the system too, and
// without Nagle's delay: every message is written whole, and small ones (a tool call, its result) must not wait
// for the previous one's acknowledgement.
asio::awaitable<Status> connect_tcp(beast::tcp_stream& stream, const tcp::resolver::results_type& endpoints) {
  auto [ec, ep] = co_await stream.async_connect(endpoints, kToken);
  if (ec) co_return failure("connect", ec);
  boost::system::error_code ignored;
  stream.socket().set_option(tcp::socket::keep_alive(true), ignored);
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return Status{};
}

template <class Stream>
asio::awaitable<Status> upgrade(Socket<Stream>& socket, const WsAddress& a, const ConnectOptions& options) {
  auto& ws = socket.ws();
  if (options.connect_timeout) {
    ws.set_option(websocket::stream_base::timeout{*options.connect_timeout, websocket::stream_base::none(),
                                                  /*keep_alive_pings=*/false});
  }
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "PelkoDesktop/" PELKO_VERSION); }));
  auto [ec] = co_await ws.async_handshake(a.host_header, a.target, kToken);
  if (ec) co_return failure("websocket upgrade", ec);
  // A message leaves as one frame, as the relay's protocol reads it (one binary frame per chunk), and is masked and
  // written in 64 KiB pieces: the stream's defaults cut every message into 4 KiB frames, each its own write.
  ws.auto_fragment(false);
  ws.write_buffer_bytes(64 * 1024);
  if (options.idle_timeout) {
    // The closing handshake keeps the connect limit; a peer that stops answering is given up after the idle limit.
    ws.set_option(websocket::stream_base::timeout{
        options.connect_timeout ? std::chrono::duration_cast<websocket::stream_base::duration>(*options.connect_timeout)
                                : websocket::stream_base::none(),
        *options.idle_timeout, /*keep_alive_pings=*/true});
  }
  co_return Status{};
}

// The host's addresses, looked up before `deadline` when there is one. The system's lookup cannot be interrupted,
// so it is raced against the deadline: whichever ends first is taken, and a lookup still running then finishes on
// its own and is dropped.
asio::awaitable<Result<tcp::resolver::results_type>> resolve(asio::any_io_executor ex, const WsAddress& a,
                                                             std::optional<Clock::time_point> deadline) {
  using Found = asio::experimental::concurrent_channel<void(boost::system::error_code, tcp::resolver::results_type)>;
  auto resolver = std::make_shared<tcp::resolver>(ex);
  if (!deadline) {
    auto [ec, endpoints] = co_await resolver->async_resolve(a.host, a.port, kToken);
    if (ec) co_return failure("resolve " + a.host, ec);
    co_return endpoints;
  }
  auto found = std::make_shared<Found>(ex, 2);
  auto timer = std::make_shared<asio::steady_timer>(ex, *deadline);
  resolver->async_resolve(a.host, a.port, [resolver, found](boost::system::error_code ec, auto endpoints) {
    found->try_send(ec, std::move(endpoints));
  });
  timer->async_wait([timer, found](boost::system::error_code ec) {
    if (!ec) found->try_send(asio::error::timed_out, tcp::resolver::results_type{});
  });
  auto [ec, endpoints] = co_await found->async_receive(kToken);
  timer->cancel();
  if (ec) co_return failure("resolve " + a.host, ec);
  co_return endpoints;
}

void start_limit(beast::tcp_stream& stream, std::optional<Clock::time_point> deadline) {
  if (deadline) stream.expires_at(*deadline);
}

}  // namespace

Result<WsAddress> parse_ws_address(std::string_view url) {
  WsAddress a;
  if (url.starts_with("wss://")) {
    a.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return Error("unsupported websocket address scheme");
  }
  const auto end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, end);
  a.target = end == std::string_view::npos ? "/" : std::string(url.substr(end));
  if (a.target.front() == '?') a.target.insert(0, "/");
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    a.userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  const bool bracketed = !authority.empty() && authority.front() == '[';
  if (bracketed) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error("invalid websocket address");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return Error("invalid websocket address");
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error("invalid websocket address");
  a.host = std::string(host);
  a.port = port.empty() ? (a.tls ? "443" : "80") : std::string(port);

  const bool v6 = a.host.find(':') != std::string::npos;
  a.host_header = v6 ? "[" + a.host + "]" : a.host;
  if (a.port != (a.tls ? "443" : "80")) a.host_header += ":" + a.port;
  return a;
}

asio::awaitable<Result<std::shared_ptr<WebSocket>>> connect_websocket(asio::any_io_executor ex, WsAddress address,
                                                                      ConnectOptions options) {
  const WsAddress& a = address;
  std::optional<Clock::time_point> deadline;
  if (options.connect_timeout) deadline = Clock::now() + *options.connect_timeout;
  PELKO_CO_TRY(const auto endpoints, co_await resolve(ex, a, deadline));

  if (!a.tls) {
    auto socket = std::make_shared<PlainSocket>(nullptr, ex);
    auto& stream = beast::get_lowest_layer(socket->ws());
    start_limit(stream, deadline);
    PELKO_CO_TRY_STATUS(co_await connect_tcp(stream, endpoints));
    stream.expires_never();
    PELKO_CO_TRY_STATUS(co_await upgrade(*socket, a, options));
    co_return std::shared_ptr<WebSocket>(std::move(socket));
  }

  PELKO_CO_TRY(auto ctx, make_tls_context(options));
  auto socket = std::make_shared<TlsSocket>(ctx, ex, *ctx);
  auto& tls = socket->ws().next_layer();
  auto& stream = beast::get_lowest_layer(socket->ws());

  // Server names go in SNI; an IP address may not. The certificate is checked against the name, or against the
  // IP address when the address gives one.
  boost::system::error_code addr_ec;
  asio::ip::make_address(a.host, addr_ec);
  const bool is_ip = !addr_ec;
  if (!is_ip && SSL_set_tlsext_host_name(tls.native_handle(), a.host.c_str()) != 1)
    co_return Error("cannot set server name").context("TLS");
  if (SSL_set1_host(tls.native_handle(), a.host.c_str()) != 1) co_return Error("cannot set host check").context("TLS");

  start_limit(stream, deadline);
  PELKO_CO_TRY_STATUS(co_await connect_tcp(stream, endpoints));
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kToken);
  if (hec) co_return failure("TLS handshake", hec);
  stream.expires_never();
  PELKO_CO_TRY_STATUS(co_await upgrade(*socket, a, options));
  co_return std::shared_ptr<WebSocket>(std::move(socket));
}

}  // namespace pelko::net
