/*
 * Runs the bridge process on a single-threaded io_context. It connects to the app's local socket
 * and writes a hello line carrying the token, then reads JSON-RPC lines from standard input. ping,
 * initialize and tools/list are answered directly on standard output. Each tools/call gets a fresh
 * UUID, an entry in the shared `pending` map and a "call" frame on the socket; `call_tool` then
 * waits until either `read_replies` routes the app's reply back by that UUID or the call limit
 * passes. Standard input is read as an Asio stream or by a detached thread, and both feed one
 * queue.
 */
#include "bridge/client.hpp"

#include <utf8.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <map>
#include <thread>

#include "bridge/catalogue.hpp"
#include "bridge/server.hpp"
#include "cli/line_reader.hpp"
#include "platform/beneath.hpp"
#include "platform/file_io.hpp"
#include "platform/input_stream.hpp"
#include "platform/local_socket.hpp"
#include "platform/this_process.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "runtime/spawn.hpp"
#include "support/errno_error.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"
#include "support/lines.hpp"
#include "support/try.hpp"

namespace pelko::bridge {

namespace asio = boost::asio;
using platform::local_socket::Socket;

namespace {

// The protocol version answered to an initialize whose params carry no string protocolVersion.
constexpr const char* kDefaultProtocol = "2025-06-18";

// One item of the input queue: a line of text, or the read error that makes serve return that
// error.
struct InputLine {
  std::string text;
  std::optional<Error> error;  // reading failed: the loop ends with this error
};

// Hands the whole lines of a piece of standard input to the loop (a line longer than kMaxCallLine is skipped); false
// once the loop is gone.
bool hand_lines(LineSplitter& lines, std::string_view chunk, const runtime::Sender<InputLine>& tx) {
  // next consumes the chunk and keeps a partial line across calls; an empty result means the chunk
  // is used up and the caller must read more.
  for (;;) {
    auto line = lines.next(chunk);
    if (!line) return true;
    // Oversize lines are dropped without any answer; a failed send means the receiving loop is
    // gone.
    if (!line->oversize && !tx.send(InputLine{std::string(line->text), std::nullopt})) return false;
  }
}

void hand_last_line(LineSplitter& lines, const runtime::Sender<InputLine>& tx) {
  // Input that ends without a final newline still delivers its last line.
  if (auto line = lines.finish(); line && !line->oversize) tx.send(InputLine{std::string(line->text), std::nullopt});
}

// Standard input that is a pipe or a socket (as an agent starts the bridge) is read on the loop's own thread, so
// that a request wakes one thread, not a reading thread that then wakes the loop. The channel closes at the end of
// input.
asio::awaitable<void> read_input(asio::posix::stream_descriptor stream, runtime::Sender<InputLine> tx) {
  LineSplitter lines(LineRules{kMaxCallLine});
  std::array<char, 8192> buf;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    // End of input is no error: the last partial line is handed over and the sender is destroyed
    // as the coroutine ends, which closes the queue so serve returns success.
    if (ec == asio::error::eof) break;
    if (ec) {
      // Operating-system errors become errno errors, the same kind the thread reader reports;
      // other categories keep Asio's message.
      tx.send(InputLine{
          {}, ec.category() == boost::system::system_category() ? errno_error(ec.value()) : Error(ec.message())});
      co_return;
    }
    if (!hand_lines(lines, std::string_view(buf.data(), n), tx)) co_return;
  }
  hand_last_line(lines, tx);
}

// Standard input of any other kind (a terminal, a file) is read by a plain thread, which hands the lines to the loop.
void start_input_thread(int fd, runtime::Sender<InputLine> tx) {
  // The thread is detached and may stay blocked in a read after serve has returned; once the loop
  // is gone, hand_lines returns false and the thread ends.
  std::thread([fd, tx = std::move(tx)]() mutable {
    LineSplitter lines(LineRules{kMaxCallLine});
    char buf[8192];
    for (;;) {
      auto n = platform::read_some(fd, buf, sizeof buf);
      if (!n) {
        tx.send(InputLine{{}, std::move(n).error()});
        return;
      }
      // A read of zero bytes is end of input.
      if (*n == 0) break;
      if (!hand_lines(lines, std::string_view(buf, *n), tx)) return;
    }
    hand_last_line(lines, tx);
  }).detach();
}

Json make_response(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Each message is one JSON text followed by "\n", one message per line.
Status write_response(int fd, const Json& message) { return platform::write_all(fd, json::dump(message) + "\n"); }

// The line answering a tools/call: one text block, and whether it is a failure.
std::string answer_line(const Json& request_id, const std::string& text, bool is_error) {
  // An MCP tool result: a content list holding a single text block, plus the isError flag.
  Json result{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
  return json::dump(make_response(request_id, std::move(result))) + "\n";
}

using Pending = std::map<std::string, runtime::OneShotSender<Json>>;

// State that serve, read_replies and every call_tool hold through one shared_ptr: the socket to
// the app, the calls still awaiting a reply keyed by UUID, and the options.
struct Shared {
  Socket socket;
  Pending pending;
  ClientOptions options;
};

asio::awaitable<void> read_replies(std::shared_ptr<Shared> shared) {
  cli::LineReader<Socket> reader(shared->socket, kMaxCallLine);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    if (line->oversize) continue;
    // Invalid UTF-8 from the app ends reading entirely, the same as a closed socket, rather than
    // skipping the line.
    if (!utf8::is_valid(line->text.begin(), line->text.end())) break;
    auto reply = json::parse(line->text);
    if (!reply || !reply->is_object()) continue;
    const Json* id = json::find(*reply, "id");
    // Replies without a string id, or whose id is no longer pending (timed out or unknown), are
    // dropped.
    if (!id || !id->is_string()) continue;
    auto it = shared->pending.find(id->get<std::string>());
    if (it == shared->pending.end()) continue;
    // The sender is moved out and the entry erased before sending, so the map no longer holds the
    // id when the waiting call_tool resumes.
    auto tx = std::move(it->second);
    shared->pending.erase(it);
    tx.send(std::move(*reply));
  }
  // Reached on socket end, a read failure or invalid text; the default set in run exits the
  // process with status 0.
  shared->options.on_socket_closed();
}

asio::awaitable<void> call_tool(std::shared_ptr<Shared> shared, Json request_id, std::string call_id,
                                runtime::OneShotReceiver<Json> rx) {
  auto ex = co_await asio::this_coro::executor;
  // When the limit passes, the waiting entry goes: its slot is dropped, which ends the wait below, and a late reply
  // finds nothing. Everything runs on the bridge's one thread.
  auto timer = std::make_shared<asio::steady_timer>(ex, shared->options.call_limit);
  // An expired timer erases the entry, which drops the sender and wakes the wait below with
  // nothing. A cancelled timer (ec set) leaves the map alone, because the reply already removed
  // the entry.
  timer->async_wait([shared, call_id](boost::system::error_code ec) {
    if (!ec) shared->pending.erase(call_id);
  });
  // Empty when the sender was dropped, as the timeout does; the text then stays kUnansweredText
  // and the call is a failure.
  auto reply = co_await rx.wait();
  timer->cancel();
  std::string text = kUnansweredText;
  bool is_error = true;
  if (reply) {
    text = json::str(*reply, "content");
    const Json* ok = json::find(*reply, "ok");
    // Only an ok that is literally true counts as success; a missing or non-boolean ok reports a
    // failure.
    is_error = !(ok && ok->is_boolean() && ok->get<bool>());
  }
  std::string line = answer_line(request_id, text, is_error);
  // The check is on the encoded line, the message on the raw text. Example: 12,000,000 bytes of
  // text exceeds kMaxAnswerLine (10,485,760 − 65,536 = 10,420,224), so the agent gets a short
  // failure naming 12000000 bytes.
  if (line.size() > kMaxAnswerLine) line = answer_line(request_id, too_large_text(text.size()), true);
  (void)platform::write_all(shared->options.out_fd, line);
}

asio::awaitable<Status> serve(std::string pipe, std::string token, ClientOptions options) {
  auto ex = co_await asio::this_coro::executor;
  // A failed connection ends serve before anything is read from standard input.
  PELKO_CO_TRY_CONTEXT(auto socket, platform::local_socket::connect(ex, pipe), "connect to Pelko seller agent");
  auto shared = std::make_shared<Shared>(Shared{std::move(socket), {}, std::move(options)});
  const int out = shared->options.out_fd;

  // The hello must be the socket's first line: the app reads it with a 64 KiB limit and closes the
  // connection when the token does not match.
  const std::string hello = json::dump(Json{{"type", "hello"}, {"token", token}}) + "\n";
  auto [hello_error, n] =
      co_await asio::async_write(shared->socket, asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (hello_error) co_return Error(hello_error.message());

  runtime::spawn(ex, read_replies(shared), "read replies");
  auto [input_tx, input] = runtime::queue<InputLine>();
  // pollable_stream gives a stream only for descriptors Asio can wait on; any other kind of
  // standard input gets a blocking thread.
  if (auto stream = platform::pollable_stream(ex, shared->options.in_fd)) {
    runtime::spawn(ex, read_input(std::move(*stream), std::move(input_tx)), "read standard input");
  } else {
    start_input_thread(shared->options.in_fd, std::move(input_tx));
  }

  for (;;) {
    auto line = co_await input.recv();
    // An empty receive means every sender is gone: input ended cleanly.
    if (!line) break;
    if (line->error) co_return std::move(*line->error).context("read standard input");
    if (!utf8::is_valid(line->text.begin(), line->text.end()))
      co_return Error("stream did not contain valid UTF-8").context("read standard input");
    auto request = json::parse(line->text);
    // A line that is not JSON has no id to answer and is ignored.
    if (!request) continue;
    const Json* id_member = request->is_object() ? json::find(*request, "id") : nullptr;
    // A request without an id is answered with a null id.
    const Json id = id_member ? *id_member : Json(nullptr);
    const std::string method = request->is_object() ? json::str(*request, "method") : std::string();

    std::optional<Json> result;
    if (method == "ping") {
      result = Json::object();
    } else if (method == "initialize") {
      // A string protocolVersion from the client is echoed back unchanged; anything else gets
      // kDefaultProtocol.
      const Json* version = request->contains("params") && (*request)["params"].is_object()
                                ? json::find((*request)["params"], "protocolVersion")
                                : nullptr;
      result = Json{{"capabilities", {{"tools", {{"listChanged", false}}}}},
                    {"protocolVersion", version && version->is_string() ? *version : Json(kDefaultProtocol)},
                    {"serverInfo", {{"name", "pelko-workspace"}, {"version", PELKO_VERSION}}}};
    } else if (method == "tools/list") {
      result = Json{{"tools", tool_catalogue()}};
    }
    // Local methods are answered even when the request had no id, with id null.
    if (result) {
      PELKO_CO_TRY_STATUS_CONTEXT(write_response(out, make_response(id, std::move(*result))), "write standard output");
      continue;
    }
    if (method == "tools/call") {
      // A fresh UUID, not the agent's JSON-RPC id, names the call on the socket, so agent ids of
      // any JSON type, or repeated ones, cannot collide in `pending`.
      const std::string call_id = ids::uuid_v4();
      auto [tx, rx] = runtime::oneshot<Json>();
      // Registered before the frame is written: read_replies can run while this coroutine is
      // suspended in the write, and a reply arriving then must find its entry.
      shared->pending.emplace(call_id, std::move(tx));
      // Missing arguments are sent as {} and a missing name as null.
      const Json* arguments =
          request->contains("/params/arguments"_json_pointer) ? &(*request)["/params/arguments"_json_pointer] : nullptr;
      const Json* name =
          request->contains("/params/name"_json_pointer) ? &(*request)["/params/name"_json_pointer] : nullptr;
      const std::string frame = json::dump(Json{{"type", "call"},
                                                {"id", call_id},
                                                {"tool", name ? *name : Json(nullptr)},
                                                {"args", arguments ? *arguments : Json::object()}}) +
                                "\n";
      auto [ec, written] =
          co_await asio::async_write(shared->socket, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
      (void)written;
      // A failed write to the socket ends the whole bridge, not only this call.
      if (ec) co_return Error(ec.message()).context("send tool call");
      // The wait runs as its own task, so the loop reads the next request at once and calls
      // overlap.
      runtime::spawn(ex, call_tool(shared, id, call_id, std::move(rx)), "call tool");
      continue;
    }
    // An unknown method gets the JSON-RPC "method not found" error only when the request had an
    // id; an unknown notification gets nothing.
    if (id_member) {
      Json error{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "method not found"}}}};
      PELKO_CO_TRY_STATUS_CONTEXT(write_response(out, error), "write standard output");
    }
  }
  co_return Status{};
}

}  // namespace

std::string too_large_text(std::size_t bytes) {
  return "TOO_LARGE: the tool's result is " + std::to_string(bytes) +
         " bytes, more than an agent can receive in one answer (about 10 MB); ask for a smaller part";
}

Status run(const std::string& pipe, const std::string& token, ClientOptions options) {
  // By default a closed socket ends the process at once with status 0, without answering calls
  // still in flight.
  if (!options.on_socket_closed) options.on_socket_closed = [] { platform::exit_now(0); };
  // A concurrency hint of 1: only this thread runs io, which is why Shared needs no lock.
  asio::io_context io(1);
  std::optional<Status> outcome;
  // Whether serve returns or throws (an exception is reported as a generic error), io is stopped
  // so run returns even while the reader tasks are still pending.
  asio::co_spawn(io, serve(pipe, token, std::move(options)), [&](const std::exception_ptr& e, Status s) {
    if (e) outcome = Status(Error("bridge stopped unexpectedly"));
    else outcome = std::move(s);
    io.stop();
  });
  io.run();
  // value_or covers io stopping before serve finished.
  return outcome.value_or(Status{});
}

}  // namespace pelko::bridge
