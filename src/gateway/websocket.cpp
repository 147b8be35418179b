/*
 * Implements WsClient with a Beast websocket stream over plain TCP or TLS, using one Client
 * template for both. connect resolves the host and opens TCP with keep-alive. For wss it also sets
 * the server name and host-name check and runs the TLS handshake, and then it performs the
 * upgrade. parse_ws_address splits the URL into the host, port and target that connect and
 * host_header use.
 */
#include "gateway/websocket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace pelko::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Only the error code's message and the step name go into the error, never the host or URL.
Error failure(const char* step, const boost::system::error_code& ec) { return Error(ec.message()).context(step); }

template <class Stream>
class Client final : public WsClient {
 public:
  template <class... Args>
  explicit Client(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  Stream& ws() { return ws_; }

  asio::awaitable<Result<WsMessage>> read() override {
    // Each call uses a fresh buffer, so every read returns one whole message.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // A websocket close, an end of stream and a TLS stream cut off without close_notify all count
    // as the peer closing.
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
      co_return WsMessage{WsMessage::Kind::Close, {}};
    if (ec) co_return failure("read", ec);
    WsMessage msg;
    // got_text reports the frame type of the message just read.
    msg.kind = ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
    msg.data = beast::buffers_to_string(buffer.data());
    co_return msg;
  }

  asio::awaitable<Status> write_text(std::string text) override {
    boost::system::error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failure("write", ec);
    co_return Status{};
  }

  void drop() override {
    boost::system::error_code ec;
    // Shutdown and close act on the TCP socket beneath the TLS and websocket layers, so no close
    // frame or TLS close is sent; errors are ignored.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  Stream ws_;
};

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

asio::ssl::context& tls_context() {
  // The context is built on first use and kept for the whole process, shared by every TLS
  // connection.
  static asio::ssl::context* ctx = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_default_verify_paths();  // the system store; SSL_CERT_FILE and SSL_CERT_DIR honoured
    c->set_verify_mode(asio::ssl::verify_peer);
    // Versions below TLS 1.2 are refused.
    SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
    return c;
  }();
  return *ctx;
}

std::string host_header(const WsAddress& a) {
  // A colon can remain only in an IPv6 host, which the Host header needs in brackets. For example,
  // host "::1" on wss port 8443 gives "[::1]:8443", and a default port is left out.
  const bool v6 = a.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + a.host + "]" : a.host;
  const bool default_port = (a.tls && a.port == "443") || (!a.tls && a.port == "80");
  return default_port ? host : host + ":" + a.port;
}

}  // namespace

Result<WsAddress> parse_ws_address(const std::string& url) {
  WsAddress out;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    out.tls = true;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    return Error("unsupported websocket address scheme");
  }
  const std::size_t end = rest.find_first_of("/?");
  std::string authority = rest.substr(0, end);
  out.target = end == std::string::npos ? "/" : rest.substr(end);
  if (out.target[0] == '?') out.target = "/" + out.target;
  // Any user-info before the last "@" is dropped.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // For a bracketed IPv6 host, "[::1]:9000" gives host "::1" and port "9000"; anything other than
  // ":" after "]" is an error.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return Error("invalid websocket address");
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return Error("invalid websocket address");
      out.port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  } else {
    out.host = authority;
  }
  if (out.host.empty()) return Error("invalid websocket address");
  if (out.port.empty()) out.port = out.tls ? "443" : "80";
  return out;
}

asio::awaitable<Result<std::unique_ptr<WsClient>>> WsClient::connect(asio::any_io_executor ex, WsAddress address) {
  boost::system::error_code ec;
  tcp::resolver resolver(ex);
  auto endpoints =
      co_await resolver.async_resolve(address.host, address.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failure("resolve", ec);

  // Both connection paths share this step, which adds the User-Agent header and runs the upgrade
  // with the Host header and target.
  auto finish = [&](auto& ws) -> asio::awaitable<Status> {
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, std::string("PelkoDesktop/") + PELKO_VERSION);
    }));
    co_await ws.async_handshake(host_header(address), address.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failure("websocket upgrade", ec);
    co_return Status{};
  };

  if (!address.tls) {
    auto client = std::make_unique<Client<PlainStream>>(ex);
    auto& lowest = beast::get_lowest_layer(client->ws());
    co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failure("connect", ec);
    lowest.socket().set_option(tcp::socket::keep_alive(true), ec);
    if (auto ok = co_await finish(client->ws()); !ok) co_return std::move(ok).error();
    co_return std::unique_ptr<WsClient>(std::move(client));
  }

  auto client = std::make_unique<Client<TlsStream>>(ex, tls_context());
  auto& tls = client->ws().next_layer();
  auto& lowest = beast::get_lowest_layer(client->ws());
  co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failure("connect", ec);
  lowest.socket().set_option(tcp::socket::keep_alive(true), ec);
  // The server name is set before the TLS handshake so the server can pick its certificate, and
  // the callback then checks that the certificate matches the host.
  if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str())) co_return Error("TLS server name");
  tls.set_verify_callback(asio::ssl::host_name_verification(address.host));
  co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failure("TLS handshake", ec);
  if (auto ok = co_await finish(client->ws()); !ok) co_return std::move(ok).error();
  co_return std::unique_ptr<WsClient>(std::move(client));
}

}  // namespace pelko::gateway
