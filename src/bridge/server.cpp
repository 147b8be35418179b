/*
 * Runs the app's side of the bridge. start_server picks a private socket path and a 48-hex-digit
 * token, listens on a strand, and spawns an accept loop plus a task that closes the acceptor on a
 * stop signal. Each connection gets its own strand: serve_connection checks the peer's user id and
 * waits a bounded time for a hello line with the right token. It then turns each call line into a
 * BridgeCall on the owner's queue and spawns reply_call, which writes the reply under the
 * connection's async mutex. The Listener shared by these tasks removes the socket file when its
 * last holder drops it.
 */
#include "bridge/server.hpp"

#include <openssl/crypto.h>
#include <utf8.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstring>

#include "cli/line_reader.hpp"
#include "files/whole_file.hpp"
#include "platform/file_io.hpp"
#include "platform/local_socket.hpp"
#include "platform/private_dir.hpp"
#include "platform/system.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/spawn.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::bridge {

namespace asio = boost::asio;
using platform::local_socket::Acceptor;
using platform::local_socket::Socket;

namespace {

struct Connection {
  // The reader starts at the 64 KiB hello limit; serve_connection raises it to kMaxCallLine only
  // after the token is proven.
  explicit Connection(Socket s) : socket(std::move(s)), reader(socket, kMaxHelloLine) {}
  Socket socket;
  cli::LineReader<Socket> reader;
  runtime::AsyncMutex write_lock;
};

bool token_matches(const Json& hello, const std::string& token) {
  const Json* t = json::find(hello, "token");
  if (!t || !t->is_string()) return false;
  const auto& given = t->get_ref<const std::string&>();
  // Lengths are compared first, then the bytes in constant time, so timing does not reveal how
  // many leading bytes matched.
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

asio::awaitable<void> reply_call(std::shared_ptr<Connection> conn, runtime::OneShotReceiver<ToolReply> rx,
                                 std::string id) {
  auto answer = co_await rx.wait();
  // An empty answer means the owner dropped the reply slot, and the client gets a failure whose
  // content is WORKSPACE_UNAVAILABLE.
  ToolReply reply = answer ? std::move(*answer) : ToolReply{false, "WORKSPACE_UNAVAILABLE"};
  const std::string line = json::dump(Json{{"content", reply.content}, {"id", id}, {"ok", reply.ok}}) + "\n";
  // Held across the whole write, so replies finishing together never interleave their bytes on the
  // socket; a write error is ignored.
  auto guard = co_await conn->write_lock.lock();
  co_await asio::async_write(conn->socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> serve_connection(Socket socket, std::string token, runtime::Sender<BridgeCall> calls,
                                       ServerOptions options) {
  const auto peer = platform::local_socket::peer_uid(socket);
  // A peer of another user, or one whose uid cannot be read, is closed at once without a word.
  if (!peer || *peer != platform::user_id()) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_shared<Connection>(std::move(socket));

  asio::steady_timer timer(ex, options.hello_limit);
  // Races the first line against hello_limit; order[0] is the index of whichever finished first, 0
  // being the read.
  auto [order, read_error, first, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, conn->reader.next(), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] != 0 || read_error) co_return;  // silence past the limit, or a read failure: close
  // A missing or oversize first line becomes empty text, which fails to parse and so closes the
  // connection.
  const std::string hello_text = first && !first->oversize ? first->text : std::string();
  auto hello = json::parse(hello_text);
  if (!hello || !token_matches(*hello, token)) co_return;  // rejected: the client sees the socket close

  conn->reader.set_max_line(kMaxCallLine);
  for (;;) {
    auto line = co_await conn->reader.next();
    if (!line) break;
    if (line->oversize) continue;
    auto msg = json::parse(line->text);
    // Unparsable lines, non-objects and any type other than "call" are skipped, and the connection
    // stays open.
    if (!msg || !msg->is_object() || json::str(*msg, "type") != "call") continue;
    const Json* args = json::find(*msg, "args");
    auto [reply_tx, reply_rx] = runtime::oneshot<ToolReply>();
    BridgeCall call{json::str(*msg, "id"), json::str(*msg, "tool"), args ? *args : Json::object(), std::move(reply_tx)};
    std::string id = call.id;
    // If the owner's queue is closed, the call and its reply_tx are dropped, so reply_call still
    // answers WORKSPACE_UNAVAILABLE.
    calls.send(std::move(call));  // when the owner is gone the reply slot goes with the call
    // Each reply task holds conn, so the connection outlives this loop until its last reply has
    // been written.
    runtime::spawn(ex, reply_call(conn, std::move(reply_rx), std::move(id)), "reply call");
  }
}

// The listening socket and its file: the file goes with the last holder, however the tasks end (a runtime that
// shuts down drops them without running them to their end).
struct Listener {
  Listener(Acceptor a, std::string p) : acceptor(std::move(a)), path(std::move(p)) {}
  ~Listener() { (void)platform::remove_path(path); }
  Acceptor acceptor;
  std::string path;
};

asio::awaitable<void> accept_loop(std::shared_ptr<Listener> listener, std::string token,
                                  runtime::Sender<BridgeCall> calls, ServerOptions options,
                                  asio::any_io_executor base) {
  for (;;) {
    // Every connection's tasks run on a strand of their own, so `base` may be multi-threaded while
    // each connection's state is still touched by one task at a time.
    auto conn_ex = asio::make_strand(base);
    auto [ec, socket] = co_await listener->acceptor.async_accept(conn_ex, asio::as_tuple(asio::use_awaitable));
    // Accepting fails once the stop task closes the acceptor, which ends the loop.
    if (ec) break;
    runtime::spawn(conn_ex, serve_connection(std::move(socket), token, calls, options), "serve connection");
  }
  (void)platform::remove_path(listener->path);
}

}  // namespace

Result<BridgeServer> start_server(asio::any_io_executor ex, runtime::Sender<BridgeCall> calls, ServerOptions options) {
  PELKO_TRY(auto dir, platform::private_runtime_dir("pelko"));
  std::string id = ids::uuid_v4();
  // Without dashes the UUID is 32 hex digits, giving a socket name of "pelko-" plus those digits.
  std::erase(id, '-');
  const std::string path = (dir / ("pelko-" + id)).string();
  std::uint8_t secret[24];
  ids::random_bytes(secret, sizeof secret);
  // 24 random bytes hex-encode to the 48 digits of the token.
  std::string token = encoding::hex_encode(std::span<const std::uint8_t>(secret, sizeof secret));

  // The acceptor, the accept loop and the stop task share this strand, so closing the acceptor
  // never runs at the same time as an accept.
  auto strand = asio::make_strand(ex);
  PELKO_TRY(auto acceptor, platform::local_socket::listen(strand, path));
  auto listener = std::make_shared<Listener>(std::move(acceptor), path);
  auto [stop_tx, stop_rx] = runtime::queue<StopSignal>();

  runtime::spawn(strand, accept_loop(listener, token, std::move(calls), options, ex), "accept loop");
  runtime::spawn(
      strand,
      [listener, rx = std::move(stop_rx)]() mutable -> asio::awaitable<void> {
        // recv returns on a signal or once every sender is dropped, that is, when the
        // BridgeServer's stop handle is gone.
        co_await rx.recv();  // a signal, or the handle dropped
        boost::system::error_code ignored;
        listener->acceptor.close(ignored);
        (void)platform::remove_path(listener->path);
      },
      "bridge stop");
  return BridgeServer{path, std::move(token), std::move(stop_tx)};
}

Result<std::string> exe_path() {
  if (const char* env = std::getenv("PELKO_BRIDGE_EXE")) {
    std::string value(env);
    // A value that is not valid UTF-8 falls through to this executable's own path.
    if (utf8::is_valid(value.begin(), value.end())) return value;
  }
  std::error_code ec;
  // /proc/self/exe is the Linux link to the running binary.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message()).context("locate the running executable");
  std::string text = self.string();
  // lossy replaces invalid sequences, so the path can go into the JSON config.
  return unicode::lossy(text);
}

Result<std::filesystem::path> write_mcp_config(const std::filesystem::path& work_folder, const BridgeServer& server) {
  PELKO_TRY(auto exe, exe_path());
  Json config{{"mcpServers",
               {{"ws",
                 {{"type", "stdio"},
                  {"command", exe},
                  {"args", Json::array({"--mcp-bridge", server.pipe_name, server.token})}}}}}};
  // Indented by two spaces; invalid UTF-8 is replaced rather than making dump throw.
  const std::string text = config.dump(2, ' ', false, Json::error_handler_t::replace);
  const auto path = work_folder / "pelko-mcp.json";
  // The file holds the session token: readable by this user only.
  PELKO_TRY_STATUS(files::write_private(path, text));
  return path;
}

}  // namespace pelko::bridge
