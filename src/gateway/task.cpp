/*
 * Runs one gateway connection at a time as a coroutine on a strand, reconnecting with a doubling
 * back-off. Queued frames, the shutdown flag, heartbeat ticks, socket reads and back-off timers
 * all arrive as Events in one inbox, which run, wait and serve read in turn. Helper coroutines tag
 * their events with a connection or wait number, so stale events are dropped. Frames queued while
 * disconnected collect in pending_ and go out first once the next connection is authenticated.
 */
#include "gateway/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <variant>

#include "api/client.hpp"
#include "api/credentials.hpp"
#include "api/device_keys.hpp"
#include "gateway/address.hpp"
#include "gateway/dispatch.hpp"
#include "lib/app_handle.hpp"
#include "net/websocket.hpp"
#include "runtime/offload.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "support/log.hpp"
#include "support/try.hpp"

namespace pelko::gateway {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Everything the task waits for arrives in one inbox. Events of a connection carry its number, so that a late
// event of an earlier connection is recognised and dropped.
struct Queued {
  Json frame;
};
struct QueueClosed {};
struct Shutdown {};
struct Tick {
  std::uint64_t conn;
};
struct SocketText {
  std::uint64_t conn;
  std::string text;
};
struct SocketEnd {
  std::uint64_t conn;
  std::optional<Error> error;  // none: the server closed or the stream ended
};
// Carries the number of the wait() call that spawned it, which is matched against waits_.
struct DelayOver {
  std::uint64_t wait;
};
using Event = std::variant<Queued, QueueClosed, Shutdown, Tick, SocketText, SocketEnd, DelayOver>;

// The heartbeat clock: fires every period from `next`; ticks missed while busy are delivered one after another.
struct Ticker {
  explicit Ticker(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  Clock::time_point next = Clock::now();
  bool stopped = false;

  // Cancelling wakes tick_loop with an error, so it skips the tick and re-arms at the new `next`.
  // That time is already due, so a Tick fires at once.
  void reset_to_now() {
    next = Clock::now();
    timer.cancel();
  }
  // tick_loop checks stopped after every wake-up, so this cancel ends the loop instead of
  // re-arming it.
  void stop() {
    stopped = true;
    timer.cancel();
  }
};

asio::awaitable<void> tick_loop(std::shared_ptr<Ticker> t, runtime::Sender<Event> inbox, std::uint64_t conn,
                                std::chrono::milliseconds period) {
  while (!t->stopped) {
    t->timer.expires_at(t->next);
    boost::system::error_code ec;
    co_await t->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (t->stopped) co_return;
    if (ec) continue;  // reset: `next` has moved
    if (!inbox.send(Tick{conn})) co_return;
    // `next` advances from the scheduled time, not from now. With a 15 s period and a wake-up 40 s
    // late, two deadlines are already past.
    t->next += period;
  }
}

asio::awaitable<void> read_loop(std::shared_ptr<net::WebSocket> ws, runtime::Sender<Event> inbox, std::uint64_t conn) {
  for (;;) {
    auto msg = co_await ws->read();
    if (!msg) {
      inbox.send(SocketEnd{conn, std::move(msg).error()});
      co_return;
    }
    // Binary messages are skipped and only text reaches the task. A close or a read error is
    // reported as SocketEnd and ends the loop.
    switch (msg->kind) {
      case net::WsMessage::Kind::Close:
        inbox.send(SocketEnd{conn, std::nullopt});
        co_return;
      case net::WsMessage::Kind::Binary:
        break;
      case net::WsMessage::Kind::Text:
        if (!inbox.send(SocketText{conn, std::move(msg->data)})) co_return;
        break;
    }
  }
}

// Drops the connection unless the timer is cancelled first.
asio::awaitable<void> drop_when_due(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<net::WebSocket> ws) {
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // Cancelling the timer completes the wait with an error, which skips the drop.
  if (!ec) ws->drop();
}

asio::awaitable<void> sleep_then(std::chrono::milliseconds delay, runtime::Sender<Event> inbox, Event event) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  inbox.send(std::move(event));
}

// Frame and event builders live outside the coroutines: GCC 12 cannot keep brace-initialised JSON with string
// literals in a coroutine frame.
Json connected_event(bool connected) { return Json{{"connected", connected}}; }

Json auth_frame(const std::string& device_id, const std::array<std::uint8_t, 64>& signature) {
  return Json{{"type", "auth"},
              {"payload", Json{{"deviceId", device_id}, {"signature", encoding::base64_encode(signature)}}}};
}

Json heartbeat_frame(Json resources) {
  return Json{{"type", "heartbeat"},
              {"id", ids::uuid_v4()},
              {"payload", Json{{"appVersion", PELKO_VERSION}, {"resources", std::move(resources)}}}};
}

class GatewayTask {
 public:
  // ex_ is a strand over `tasks`. timing_ is a copy of the process-wide Timing taken here, so
  // later changes reach only tasks built afterwards.
  GatewayTask(asio::any_io_executor tasks, std::shared_ptr<lib::AppHandle> app, Links links,
              std::shared_ptr<runtime::ShutdownFlag> shutdown)
      : tasks_(tasks),
        ex_(asio::make_strand(tasks)),
        app_(std::move(app)),
        links_(std::move(links)),
        shutdown_(std::move(shutdown)),
        timing_(timing()) {
    auto [tx, rx] = runtime::queue<Event>();
    inbox_tx_ = std::move(tx);
    inbox_ = std::move(rx);
  }

  asio::any_io_executor executor() const { return ex_; }

  // Feeds the inbox: each queued frame becomes Queued, the queue's end becomes QueueClosed and the
  // shutdown flag becomes Shutdown. spawn calls this before run().
  void start_sources(runtime::Receiver<Json> frames) {
    runtime::pump(
        ex_, std::move(frames), inbox_tx_, [](Json f) { return Event(Queued{std::move(f)}); }, Event(QueueClosed{}));
    runtime::pump_flag(ex_, shutdown_, inbox_tx_, Event(Shutdown{}));
  }

  asio::awaitable<void> run() {
    // After a failed attempt the delay doubles up to max_delay, giving 1, 2, 4, 8, 16, 30, 30 s
    // with the defaults. A clean end resets it to first_delay, so the wait is 1 s and a failure
    // right after waits 2 s.
    auto delay = timing_.first_delay;
    for (;;) {
      if (stopping()) co_return;
      auto outcome = co_await connect_once();
      links_.connected->store(false);
      app_->emit("gateway", connected_event(false));
      // On shutdown or a closed queue, the task ends without a back-off wait.
      if (stopping()) co_return;
      if (!outcome) log::get("gateway").warn("gateway: {}", outcome.error().full());
      else delay = timing_.first_delay;
      if (!co_await wait(delay)) co_return;
      delay = std::min(delay * 2, timing_.max_delay);
    }
  }

 private:
  bool stopping() const { return shutdown_->is_set() || queue_closed_; }

  // Waits out the back-off; false when the task must end instead. Frames queued meanwhile are kept in order.
  asio::awaitable<bool> wait(std::chrono::milliseconds delay) {
    const std::uint64_t id = ++waits_;
    runtime::spawn(ex_, sleep_then(delay, inbox_tx_, Event(DelayOver{id})), "gateway delay");
    for (;;) {
      auto ev = co_await inbox_.recv();
      if (!ev) co_return false;
      if (std::holds_alternative<Shutdown>(*ev)) co_return false;
      if (std::holds_alternative<QueueClosed>(*ev)) {
        queue_closed_ = true;
        co_return false;
      }
      // Ticks and socket events of the finished connection fall through here and are dropped.
      if (auto* q = std::get_if<Queued>(&*ev)) pending_.push_back(std::move(q->frame));
      // The flag is checked again because it may be set before its Shutdown event is read.
      if (auto* d = std::get_if<DelayOver>(&*ev); d && d->wait == id) co_return !stopping();
    }
  }

  // One connection from account check to end: an error, or nothing for a clean end.
  asio::awaitable<Status> connect_once() {
    // The account check comes first; if the request fails, the attempt ends and the back-off
    // applies.
    auto me = co_await api::get_json(*links_.api, std::string("/api/v1/me"));
    if (!me) co_return std::move(me).error();
    // Each missing precondition below ends the attempt with an error, so the task keeps retrying
    // until login, registration and keys are all present.
    auto token = api::access_token(*links_.api);
    if (!token) co_return Error("not logged in");
    auto device_id = co_await runtime::offload([] { return api::credential_get("device-id"); });
    if (!device_id) co_return Error("device not registered");
    auto keys = links_.keys();
    if (!keys) co_return Error("keys not loaded");

    PELKO_CO_TRY_CONTEXT(auto address, net::parse_ws_address(gateway_url(links_.api->base_url, *token)),
                         "gateway address");
    net::ConnectOptions limits;
    limits.connect_timeout = timing_.connect_limit;
    limits.idle_timeout = timing_.idle_limit;
    PELKO_CO_TRY_CONTEXT(std::shared_ptr<net::WebSocket> ws,
                         co_await net::connect_websocket(ex_, std::move(address), std::move(limits)),
                         "connect gateway");

    // A server that accepts the connection but never sends its challenge is given up on.
    auto challenge_limit = std::make_shared<asio::steady_timer>(ex_, timing_.challenge_limit);
    runtime::spawn(ex_, drop_when_due(challenge_limit, ws), "gateway challenge limit");
    auto nonce = co_await await_challenge(*ws);
    // If the limit already fired, the socket was dropped and await_challenge returned an error;
    // otherwise this cancel stops the drop.
    challenge_limit->cancel();
    if (!nonce) {
      ws->drop();
      co_return std::move(nonce).error();
    }
    // The signed text is the nonce followed directly by the device id; for example, nonce "n1" and
    // id "d7" give "n1d7".
    auto signature = api::sign(*keys, *nonce + *device_id);
    if (!signature) {
      ws->drop();
      co_return std::move(signature).error();
    }
    if (auto sent = co_await ws->write_text(json::dump(auth_frame(*device_id, *signature))); !sent) {
      ws->drop();
      co_return std::move(sent).error().context("send auth");
    }
    // The connection is marked connected once the auth frame is written; no reply from the server
    // is awaited.
    links_.connected->store(true);
    app_->emit("gateway", connected_event(true));

    // Each authenticated connection gets a fresh number, and serve ignores events that carry an
    // older one.
    const std::uint64_t conn = ++connections_;
    auto ticker = std::make_shared<Ticker>(ex_);
    runtime::spawn(ex_, tick_loop(ticker, inbox_tx_, conn, timing_.heartbeat), "gateway heartbeat");
    runtime::spawn(ex_, read_loop(ws, inbox_tx_, conn), "gateway reader");
    auto outcome = co_await serve(*ws, *ticker, conn);
    // Stopping the ticker and dropping the socket end both helpers. The reader's final SocketEnd
    // carries this number and is ignored later.
    ticker->stop();
    ws->drop();
    co_return outcome;
  }

  // Reads until the server's challenge; returns its nonce.
  asio::awaitable<Result<std::string>> await_challenge(net::WebSocket& ws) {
    for (;;) {
      auto msg = co_await ws.read();
      if (!msg || msg->kind == net::WsMessage::Kind::Close) co_return Error("gateway closed during handshake");
      if (msg->kind != net::WsMessage::Kind::Text) continue;
      // A text frame that is not JSON ends the handshake with the parse error.
      PELKO_CO_TRY(auto frame, json::parse(msg->data));
      if (json::str(frame, "type") != "challenge") continue;
      const Json* payload = json::find(frame, "payload");
      co_return payload ? json::str(*payload, "nonce") : std::string();
    }
  }

  // The authenticated connection's loop: heartbeats, queued frames, the server's frames, shutdown.
  asio::awaitable<Status> serve(net::WebSocket& ws, Ticker& ticker, std::uint64_t conn) {
    // Frames kept during the back-off go out first, in order. If a send fails, the rest stay in
    // pending_ for the next connection.
    while (!pending_.empty()) {
      Json frame = std::move(pending_.front());
      pending_.pop_front();
      if (auto sent = co_await send_queued(ws, ticker, std::move(frame)); !sent) co_return sent;
    }
    for (;;) {
      auto ev = co_await inbox_.recv();
      if (!ev) co_return Status{};
      if (std::holds_alternative<Shutdown>(*ev)) co_return Status{};
      if (std::holds_alternative<QueueClosed>(*ev)) {
        queue_closed_ = true;
        co_return Status{};
      }
      if (auto* q = std::get_if<Queued>(&*ev)) {
        if (auto sent = co_await send_queued(ws, ticker, std::move(q->frame)); !sent) co_return sent;
      } else if (auto* t = std::get_if<Tick>(&*ev); t && t->conn == conn) {
        Json resources = co_await links_.seller.resources();
        PELKO_CO_TRY_STATUS_CONTEXT(co_await ws.write_text(json::dump(heartbeat_frame(std::move(resources)))),
                                    "send heartbeat");
      } else if (auto* s = std::get_if<SocketText>(&*ev); s && s->conn == conn) {
        // Server frames are handled one at a time in arrival order, and the loop reads nothing
        // else until dispatch_frame returns.
        co_await dispatch_frame(tasks_, app_, links_, s->text);
      } else if (auto* e = std::get_if<SocketEnd>(&*ev); e && e->conn == conn) {
        // A read error becomes the attempt's error and the back-off applies; a close counts as a
        // clean end.
        if (e->error) co_return std::move(*e->error);
        co_return Status{};
      }
    }
  }

  asio::awaitable<Status> send_queued(net::WebSocket& ws, Ticker& ticker, Json frame) {
    if (frame.is_object() && !frame.contains("id")) frame["id"] = ids::uuid_v4();
    if (json::str(frame, "type") == "heartbeat") {
      ticker.reset_to_now();  // a heartbeat with current resources goes out now, and the period restarts
      co_return Status{};
    }
    PELKO_CO_TRY_STATUS_CONTEXT(co_await ws.write_text(json::dump(frame)), "send frame");
    co_return Status{};
  }

  // Passed to dispatch_frame, which starts seller sessions on this executor rather than on the
  // strand.
  asio::any_io_executor tasks_;
  asio::any_io_executor ex_;  // a strand: the task and its helpers never run at once
  std::shared_ptr<lib::AppHandle> app_;
  Links links_;
  std::shared_ptr<runtime::ShutdownFlag> shutdown_;
  Timing timing_;
  runtime::Sender<Event> inbox_tx_;
  runtime::Receiver<Event> inbox_;
  std::deque<Json> pending_;
  // Set once the outgoing queue has ended, after which stopping() stays true for good.
  bool queue_closed_ = false;
  std::uint64_t connections_ = 0;
  std::uint64_t waits_ = 0;
};

}  // namespace

Timing& timing() {
  static Timing t;
  return t;
}

void spawn(asio::any_io_executor ex, std::shared_ptr<lib::AppHandle> app, Links links, runtime::Receiver<Json> frames,
           std::shared_ptr<runtime::ShutdownFlag> shutdown) {
  // The lambda holds the shared_ptr, which keeps the task alive while run() executes.
  auto task = std::make_shared<GatewayTask>(ex, std::move(app), std::move(links), std::move(shutdown));
  task->start_sources(std::move(frames));
  runtime::spawn(
      task->executor(), [task]() -> asio::awaitable<void> { co_await task->run(); }, "gateway");
}

}  // namespace pelko::gateway
