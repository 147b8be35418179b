#include "net/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>

#include "net/ws_socket.hpp"
#include "support/try.hpp"

namespace pelko::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

asio::awaitable<Status> upgrade(WsSocket& socket, const WsAddress& a, const ConnectOptions& options) {
  auto& ws = socket.ws();
  if (options.connect_timeout) {
    ws.set_option(websocket::stream_base::timeout{*options.connect_timeout, websocket::stream_base::none(),
                                                  /*keep_alive_pings=*/false});
  }
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "PelkoDesktop/" PELKO_VERSION); }));
  auto [ec] = co_await ws.async_handshake(a.host_header, a.target, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return stream_failure("websocket upgrade", ec);
  // A message leaves as one frame, as the relay's protocol reads it (one binary frame per chunk), and is masked and
  // written in 64 KiB pieces: the stream's defaults cut every message into 4 KiB frames, each its own write.
  ws.auto_fragment(false);
  ws.write_buffer_bytes(64 * 1024);
  // The closing handshake keeps the connect limit; a peer that stops answering is given up after the idle limit.
  if (options.idle_timeout) socket.watch_idle(*options.idle_timeout);
  co_return Status{};
}

}  // namespace

WsSocket::WsSocket(ByteStream stream) : ws_(std::move(stream)), idle_timer_(ws_.get_executor()) {}
WsSocket::~WsSocket() = default;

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
  const std::string_view path = end == std::string_view::npos ? std::string_view() : url.substr(end);
  // No path, or a query straight after the authority, asks for the root.
  if (path.empty() || path.front() == '?') a.target.push_back('/');
  a.target.append(path);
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
  PELKO_CO_TRY(auto stream, co_await open_byte_stream(ex, address, options));
  auto socket = std::make_shared<WsSocket>(std::move(stream));
  PELKO_CO_TRY_STATUS(co_await upgrade(*socket, address, options));
  co_return std::shared_ptr<WebSocket>(std::move(socket));
}

}  // namespace pelko::net
