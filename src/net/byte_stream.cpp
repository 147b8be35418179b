#include "net/byte_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/tcp_stream.hpp"
#include "support/try.hpp"

namespace pelko::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

using PlainStream = StreamOf<beast::tcp_stream>;

}  // namespace

Error stream_failure(std::string step, const boost::system::error_code& ec) {
  return Error(ec.message()).context(std::move(step));
}

void close_tcp(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().close(ignored);
}

void drop_tcp(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

asio::awaitable<Status> connect_tcp(beast::tcp_stream& stream, const Endpoints& endpoints,
                                    const ConnectOptions& options) {
  if (options.connect_timeout) stream.expires_after(*options.connect_timeout);
  auto [ec, ep] = co_await stream.async_connect(endpoints, kToken);
  if (ec) co_return stream_failure("connect", ec);
  boost::system::error_code ignored;
  stream.socket().set_option(tcp::socket::keep_alive(true), ignored);
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return Status{};
}

asio::awaitable<Result<ByteStream>> open_byte_stream(asio::any_io_executor ex, WsAddress address,
                                                     ConnectOptions options) {
  const WsAddress& a = address;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(a.host, a.port, kToken);
  if (rec) co_return stream_failure("resolve " + a.host, rec);

  if (a.tls) {
    auto tls = co_await open_tls_stream(ex, a, options, endpoints);
    co_return tls;
  }
  auto plain = std::make_unique<PlainStream>(ex);
  auto& stream = plain->stream();
  PELKO_CO_TRY_STATUS(co_await connect_tcp(stream, endpoints, options));
  stream.expires_never();
  co_return ByteStream(std::move(plain));
}

}  // namespace pelko::net
