// The TLS stream under a "wss" websocket, in a unit of its own: the TLS stream's operations are the costliest part
// of the websocket to compile.
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/tcp_stream.hpp"
#include "support/try.hpp"

namespace pelko::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;

constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

// The context comes first, so that it outlives the stream that borrows it.
struct TlsContext {
  std::shared_ptr<ssl::context> ctx;
};

class TlsStream final : private TlsContext, public StreamOf<beast::ssl_stream<beast::tcp_stream>> {
 public:
  TlsStream(asio::any_io_executor ex, std::shared_ptr<ssl::context> context)
      : TlsContext{std::move(context)}, StreamOf(std::move(ex), *ctx) {}
};

// A context per connection: the system store is read afresh (SSL_CERT_FILE and SSL_CERT_DIR honoured), and the
// extra authority belongs to this connection alone.
Result<std::shared_ptr<ssl::context>> make_tls_context(const ConnectOptions& options) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return stream_failure("load system certificates", ec);
  if (!options.extra_ca_file.empty()) {
    ctx->load_verify_file(options.extra_ca_file, ec);
    if (ec) return stream_failure("load certificate authority file", ec);
  }
  ctx->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  return ctx;
}

}  // namespace

asio::awaitable<Result<ByteStream>> open_tls_stream(asio::any_io_executor ex, const WsAddress& a,
                                                    const ConnectOptions& options, const Endpoints& endpoints,
                                                    std::optional<Clock::time_point> deadline) {
  PELKO_CO_TRY(auto ctx, make_tls_context(options));
  auto secure = std::make_unique<TlsStream>(ex, std::move(ctx));
  auto& tls = secure->stream();
  auto& stream = secure->tcp();

  // Server names go in SNI; an IP address may not. The certificate is checked against the name, or against the
  // IP address when the address gives one.
  boost::system::error_code addr_ec;
  asio::ip::make_address(a.host, addr_ec);
  const bool is_ip = !addr_ec;
  if (!is_ip && SSL_set_tlsext_host_name(tls.native_handle(), a.host.c_str()) != 1)
    co_return Error("cannot set server name").context("TLS");
  if (SSL_set1_host(tls.native_handle(), a.host.c_str()) != 1) co_return Error("cannot set host check").context("TLS");

  PELKO_CO_TRY_STATUS(co_await connect_tcp(stream, endpoints, deadline));
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kToken);
  if (hec) co_return stream_failure("TLS handshake", hec);
  stream.expires_never();
  co_return ByteStream(std::move(secure));
}

}  // namespace pelko::net
