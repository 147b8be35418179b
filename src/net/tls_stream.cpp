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

class TlsStream final : public ByteStream::Impl {
 public:
  // The stream borrows the context for its whole life.
  TlsStream(asio::any_io_executor ex, std::shared_ptr<ssl::context> ctx)
      : ctx_(std::move(ctx)), stream_(std::move(ex), *ctx_) {}

  beast::ssl_stream<beast::tcp_stream>& tls() { return stream_; }
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }

  asio::any_io_executor executor() override { return stream_.get_executor(); }
  void read_some(ReadBuffers buffers, TransferHandler handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(WriteBuffers buffers, TransferHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, TeardownHandler handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream_, std::move(handler));
  }
  void close_socket() override { close_tcp(tcp()); }
  void drop() override { drop_tcp(tcp()); }

 private:
  std::shared_ptr<ssl::context> ctx_;
  beast::ssl_stream<beast::tcp_stream> stream_;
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
                                                    const ConnectOptions& options, const Endpoints& endpoints) {
  PELKO_CO_TRY(auto ctx, make_tls_context(options));
  auto secure = std::make_unique<TlsStream>(ex, std::move(ctx));
  auto& tls = secure->tls();
  auto& stream = secure->tcp();

  // Server names go in SNI; an IP address may not. The certificate is checked against the name, or against the
  // IP address when the address gives one.
  boost::system::error_code addr_ec;
  asio::ip::make_address(a.host, addr_ec);
  const bool is_ip = !addr_ec;
  if (!is_ip && SSL_set_tlsext_host_name(tls.native_handle(), a.host.c_str()) != 1)
    co_return Error("cannot set server name").context("TLS");
  if (SSL_set1_host(tls.native_handle(), a.host.c_str()) != 1) co_return Error("cannot set host check").context("TLS");

  PELKO_CO_TRY_STATUS(co_await connect_tcp(stream, endpoints, options));
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kToken);
  if (hec) co_return stream_failure("TLS handshake", hec);
  stream.expires_never();
  co_return ByteStream(std::move(secure));
}

}  // namespace pelko::net
