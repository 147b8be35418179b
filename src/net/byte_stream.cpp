/*
 * Opens the byte stream under a websocket: the host is resolved, a TCP connection made, and for
 * TLS addresses the rest is handed to open_tls_stream. One deadline, taken from the connect
 * timeout, covers the lookup, the connection and the handshake. The small helpers close, drop and
 * connect the Beast TCP stream that the plain and the TLS streams share.
 */
#include "net/byte_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/tcp_stream.hpp"
#include "support/try.hpp"

namespace pelko::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Awaited operations yield the error code in a tuple instead of throwing, so every failure becomes
// a Result error.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

using PlainStream = StreamOf<beast::tcp_stream>;

// The host's addresses, looked up before `deadline` when there is one. The system's lookup cannot be interrupted,
// so it is raced against the deadline: whichever ends first is taken, and a lookup still running then finishes on
// its own and is dropped.
asio::awaitable<Result<Endpoints>> resolve(asio::any_io_executor ex, const WsAddress& a,
                                           std::optional<Clock::time_point> deadline) {
  using Found = asio::experimental::concurrent_channel<void(boost::system::error_code, Endpoints)>;
  // Shared and captured by the lookup's handler, so the resolver outlives this coroutine when the
  // timer wins.
  auto resolver = std::make_shared<tcp::resolver>(ex);
  if (!deadline) {
    auto [ec, endpoints] = co_await resolver->async_resolve(a.host, a.port, kToken);
    if (ec) co_return stream_failure("resolve " + a.host, ec);
    co_return endpoints;
  }
  // Room for two values, so both the lookup and the timer can send without blocking; only the
  // first is received and the other is dropped with the channel.
  auto found = std::make_shared<Found>(ex, 2);
  auto timer = std::make_shared<asio::steady_timer>(ex, *deadline);
  resolver->async_resolve(a.host, a.port, [resolver, found](boost::system::error_code ec, auto endpoints) {
    found->try_send(ec, std::move(endpoints));
  });
  timer->async_wait([timer, found](boost::system::error_code ec) {
    // A cancelled wait completes with an error and sends nothing.
    if (!ec) found->try_send(asio::error::timed_out, Endpoints{});
  });
  auto [ec, endpoints] = co_await found->async_receive(kToken);
  // Stops a timer still pending after the lookup won.
  timer->cancel();
  if (ec) co_return stream_failure("resolve " + a.host, ec);
  co_return endpoints;
}

}  // namespace

Error stream_failure(std::string step, const boost::system::error_code& ec) {
  return Error(ec.message()).context(std::move(step));
}

void close_tcp(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  // Close errors are ignored: the connection is being ended anyway.
  stream.socket().close(ignored);
}

void drop_tcp(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  // Shutdown fails on an already disconnected socket; the close still follows.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

asio::awaitable<Status> connect_tcp(beast::tcp_stream& stream, const Endpoints& endpoints,
                                    std::optional<Clock::time_point> deadline) {
  // The limit is not cleared here; the caller clears it after the last step that it bounds.
  if (deadline) stream.expires_at(*deadline);
  auto [ec, ep] = co_await stream.async_connect(endpoints, kToken);
  if (ec) co_return stream_failure("connect", ec);
  boost::system::error_code ignored;
  // Failing to set either option leaves a usable connection, so the errors are dropped.
  stream.socket().set_option(tcp::socket::keep_alive(true), ignored);
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return Status{};
}

asio::awaitable<Result<ByteStream>> open_byte_stream(asio::any_io_executor ex, WsAddress address,
                                                     ConnectOptions options) {
  const WsAddress& a = address;
  std::optional<Clock::time_point> deadline;
  // One budget for every step: with 5000 ms and a 2000 ms lookup, the connection gets the
  // remaining 3000 ms.
  if (options.connect_timeout) deadline = Clock::now() + *options.connect_timeout;
  PELKO_CO_TRY(const auto endpoints, co_await resolve(ex, a, deadline));

  if (a.tls) {
    auto tls = co_await open_tls_stream(ex, a, options, endpoints, deadline);
    co_return tls;
  }
  auto plain = std::make_unique<PlainStream>(ex);
  auto& stream = plain->stream();
  PELKO_CO_TRY_STATUS(co_await connect_tcp(stream, endpoints, deadline));
  // Clears the connect deadline, which would otherwise cut off later reads and writes once it
  // passed.
  stream.expires_never();
  co_return ByteStream(std::move(plain));
}

}  // namespace pelko::net
