#include "noise/channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include "noise/framing.hpp"
#include "noise/handshake.hpp"
#include "runtime/spawn.hpp"
#include "support/encoding.hpp"
#include "support/log.hpp"
#include "support/try.hpp"

namespace pelko::noise {
namespace {

namespace asio = boost::asio;
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

// Everything the task waits for arrives through one inbox, so nothing taken from a source is lost to a race. The
// owner's messages arrive serialised.
struct FromOwner {
  std::string text;
};
struct OwnerGone {};
struct CloseRequested {};
struct FromSocket {
  std::uint64_t conn;
  Result<net::WsMessage> message;
};
struct PingDue {
  std::uint64_t conn;
};
struct BackoffOver {
  std::uint64_t id;
};
struct LingerOver {};
using Event = std::variant<FromOwner, OwnerGone, CloseRequested, FromSocket, PingDue, BackoffOver, LingerOver>;

// Moves a queue into the inbox, then the queue's end: `on_closed`, or `on_ended` once `ended` is set. The receiver
// stays reachable through the shared pointer so that the task can close it when it ends: later pushes by the owner
// then fail instead of vanishing.
template <class T, class Wrap>
void forward(asio::any_io_executor ex, std::shared_ptr<runtime::Receiver<T>> source, runtime::Sender<Event> inbox,
             Wrap wrap, Event on_closed, std::shared_ptr<std::atomic<bool>> ended, Event on_ended) {
  runtime::spawn(
      ex,
      [source, inbox = std::move(inbox), wrap = std::move(wrap), on_closed = std::move(on_closed),
       ended = std::move(ended), on_ended = std::move(on_ended)]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto item = co_await source->recv();
          if (!item) break;
          if (!inbox.send(wrap(std::move(*item)))) co_return;
        }
        inbox.send(ended->load(std::memory_order_acquire) ? std::move(on_ended) : std::move(on_closed));
      },
      "relay pump");
}

// What the task hands to its owner, in order: events, and whole messages' texts, which become values on the way.
using Delivery = std::variant<RelayEvent, MessageText>;
// Texts waiting to be read while the task reassembles the next ones; the task waits for room before adding one.
constexpr std::size_t kMaxQueuedTexts = 2;
// A text shorter than this is read by the task itself when nothing handed earlier is still on the delivery strand:
// a short message (a tool call, its result) is not worth a hand-over between threads.
constexpr std::size_t kReadInPlaceBelow = kChunkLen;

// The relay's address as the server gave it; one with credentials before the host is refused.
Result<net::WsAddress> relay_address(const std::string& url) {
  PELKO_TRY_CONTEXT(auto address, net::parse_ws_address(url), "relay address");
  if (address.userinfo) return Error("invalid websocket address").context("relay address");
  return address;
}

struct PingTimer {
  explicit PingTimer(asio::any_io_executor ex) : timer(std::move(ex)) {}
  asio::steady_timer timer;
  bool stopped = false;
};

// Frames read from the socket that the task has not handled yet. The reader waits while kMaxQueuedFrames are
// queued, so a peer sending faster than the owner reads is slowed by the network instead of filling memory.
constexpr std::size_t kMaxQueuedFrames = 16;
// Messages handed to the owner and not yet taken; no more text is read while this many wait.
constexpr std::size_t kMaxQueuedMessages = 64;

// Reads each whole message's text and hands the owner everything in the order the task gave it, counting down
// on_the_way for each item handed on. It runs on a strand of its own, so that one message is read while the task
// reassembles the next; the owner's queue closes when the task is gone and everything has been handed on.
asio::awaitable<void> deliver(runtime::Receiver<Delivery> from_task, runtime::Sender<RelayEvent> events,
                              std::shared_ptr<SpareBuffers> spares,
                              std::shared_ptr<std::atomic<std::size_t>> on_the_way) {
  for (;;) {
    auto item = co_await from_task.recv();
    if (!item) break;
    if (auto* text = std::get_if<MessageText>(&*item)) {
      Json value = text->parse();
      spares->put(std::move(*text));
      if (!events.has_room(kMaxQueuedMessages)) co_await events.room(kMaxQueuedMessages);
      events.send(RelayEvent{RelayEvent::Message{std::move(value)}});
    } else {
      events.send(std::move(std::get<RelayEvent>(*item)));
    }
    on_the_way->fetch_sub(1, std::memory_order_release);
  }
}

struct ReadCredit {
  explicit ReadCredit(asio::any_io_executor ex) : wake(std::move(ex)) {}
  asio::steady_timer wake;
  std::size_t queued = 0;
  bool stopped = false;
  void release() {
    if (queued > 0) --queued;
    wake.cancel();
  }
  void stop() {
    stopped = true;
    wake.cancel();
  }
};

// One websocket connection and what belongs to it alone.
struct Connection {
  std::uint64_t id = 0;
  std::shared_ptr<net::WebSocket> socket;
  std::shared_ptr<PingTimer> ping;
  std::shared_ptr<ReadCredit> credit;
  std::optional<Handshake> handshake;
  std::optional<Transport> transport;
  WorkBuffer work;
  Reassembler reassembly;
};

struct LoopEnd {
  enum Kind { Dropped, Failed, Finished } kind;
  Error error;
};

class ChannelTask {
 public:
  ChannelTask(RelayParams params, ChannelOptions options, std::shared_ptr<runtime::Receiver<Json>> outgoing,
              runtime::Sender<RelayEvent> events, runtime::Sender<Delivery> to_deliver,
              std::shared_ptr<std::atomic<std::size_t>> on_the_way,
              std::shared_ptr<runtime::Receiver<CloseSignal>> close, std::shared_ptr<SpareBuffers> spares)
      : params_(std::move(params)),
        options_(std::move(options)),
        outgoing_(std::move(outgoing)),
        close_(std::move(close)),
        events_(std::move(events)),
        to_deliver_(std::move(to_deliver)),
        on_the_way_(std::move(on_the_way)),
        spares_(std::move(spares)),
        log_(log::get("noise")) {}
  ~ChannelTask() { wipe(params_.own_private_key); }
  ChannelTask(const ChannelTask&) = delete;
  ChannelTask& operator=(const ChannelTask&) = delete;

  // serialise_on runs the serialising of the owner's messages beside the task (a strand of its own), so that one
  // message is written while the next is serialised.
  asio::awaitable<void> run(asio::any_io_executor serialise_on) {
    ex_ = co_await asio::this_coro::executor;
    auto [tx, rx] = runtime::queue<Event>();
    inbox_tx_ = std::move(tx);
    inbox_ = std::move(rx);
    auto close_taken = std::make_shared<std::atomic<bool>>(false);
    forward(
        std::move(serialise_on), outgoing_, inbox_tx_,
        [spares = spares_](const Json& v) {
          std::string text = spares->take_string();
          json::dump_into(v, text);
          return Event(FromOwner{std::move(text)});
        },
        Event(OwnerGone{}), close_taken, Event(CloseRequested{}));
    close_after_sent(close_taken);

    auto closed = co_await attempts();
    if (linger_timer_) linger_timer_->cancel();

    // Pushes after the end fail, and whatever was still queued is dropped; the owner hears Closed only after that,
    // so nothing it pushes once it knows can be taken and lost.
    outgoing_->close();
    close_->close();
    pending_.clear();
    if (closed) emit(std::move(*closed));
  }

 private:
  // The owner's close (its signal, or its close sender dropped) reaches the inbox behind every message it sent
  // before, through the same pump: the messages are serialised on a strand of their own, so a close sent to the
  // inbox at once would overtake them, and a seller's last notice (why the session ended) never reached the buyer on a
  // busy machine. The owner's queue then refuses more, so the pump ends once it has forwarded what was sent before
  // the close, and its end is the close.
  void close_after_sent(std::shared_ptr<std::atomic<bool>> close_taken) {
    runtime::spawn(
        ex_,
        [close = close_, outgoing = outgoing_, close_taken = std::move(close_taken)]() -> asio::awaitable<void> {
          (void)co_await close->recv();
          close_taken->store(true, std::memory_order_release);
          outgoing->refuse_more();
        },
        "relay close");
  }

  // Ends with the Closed event to send, if the channel ends by giving up or by a refused ticket.
  asio::awaitable<std::optional<RelayEvent::Closed>> attempts() {
    std::optional<std::string> first_ticket = params_.ticket;
    for (;;) {
      auto ticket = co_await next_ticket(first_ticket);
      if (!ticket) {
        if (const auto* rejected = ticket.error().detail<TicketRejected>())
          co_return RelayEvent::Closed{rejected->message};
        log_.warn("relay ticket unavailable, retrying: {}", ticket.error().full());
      } else {
        auto socket = co_await connect(*ticket);
        if (!socket) {
          log_.warn("relay connect failed: {}", socket.error().full());
        } else {
          failures_ = 0;
          const LoopEnd end = co_await serve(std::move(*socket));
          if (end.kind == LoopEnd::Finished) co_return std::nullopt;
          if (end.kind == LoopEnd::Failed) log_.warn("relay session error: {}", end.error.full());
        }
      }
      if (failures_ + 1 > options_.max_failures) co_return RelayEvent::Closed{kGiveUpReason};
      if (!co_await back_off()) co_return std::nullopt;
    }
  }

  // Opens the websocket to the relay address with the ticket appended.
  asio::awaitable<Result<std::shared_ptr<net::WebSocket>>> connect(const std::string& ticket) {
    PELKO_CO_TRY(auto address, relay_address(ticket_url(params_.relay_url, ticket)));
    net::ConnectOptions options = options_.socket;
    co_return co_await net::connect_websocket(ex_, std::move(address), std::move(options));
  }

  asio::awaitable<Result<std::string>> next_ticket(std::optional<std::string>& first) {
    if (first) {
      std::string t = std::move(*first);
      first.reset();
      co_return t;
    }
    if (!params_.ticket_source) co_return Error("no ticket source");
    try {
      co_return co_await params_.ticket_source();
    } catch (const std::exception& e) {
      co_return Error(e.what());
    }
  }

  // Counts a failure and waits; false when the channel is closed meanwhile.
  asio::awaitable<bool> back_off() {
    ++failures_;
    emit(RelayEvent::Reconnecting{});
    const auto delay = backoff_delay(failures_, options_);

    const std::uint64_t id = ++backoff_id_;
    auto timer = std::make_shared<asio::steady_timer>(ex_, delay);
    runtime::spawn(
        ex_,
        [timer, inbox = inbox_tx_, id]() -> asio::awaitable<void> {
          auto [ec] = co_await timer->async_wait(kToken);
          if (!ec) inbox.send(BackoffOver{id});
        },
        "relay back-off");
    for (;;) {
      auto ev = co_await inbox_.recv();
      if (!ev) break;
      if (const auto* over = std::get_if<BackoffOver>(&*ev); over && over->id == id) co_return true;
      if (std::holds_alternative<CloseRequested>(*ev) || std::holds_alternative<OwnerGone>(*ev) ||
          std::holds_alternative<LingerOver>(*ev)) {
        if (linger(*ev)) continue;
        timer->cancel();
        co_return false;
      }
      if (auto* v = std::get_if<FromOwner>(&*ev)) pending_.push_back(std::move(v->text));
    }
    co_return false;
  }

  // Whether the channel goes on after a close (the owner's signal, or its queue gone) or the end of a linger: a close
  // while messages wait for a peer that is away starts a linger (options_.close_linger), so that the last of them (a
  // seller's notice of why it ended the session, sent as the buyer's connection dropped) reaches the peer when it comes
  // back; the linger's end closes with whatever is still waiting.
  bool linger(const Event& ev) {
    if (std::holds_alternative<LingerOver>(ev)) {
      if (!pending_.empty()) log_.warn("relay closed with {} message(s) the peer never came back for", pending_.size());
      return false;
    }
    if (closing_) return true;
    if (pending_.empty()) return false;
    closing_ = true;
    log_.info("relay closing once the peer is back for {} waiting message(s)", pending_.size());
    linger_timer_ = std::make_shared<asio::steady_timer>(ex_, options_.close_linger);
    runtime::spawn(
        ex_,
        [timer = linger_timer_, inbox = inbox_tx_]() -> asio::awaitable<void> {
          auto [ec] = co_await timer->async_wait(kToken);
          if (!ec) inbox.send(LingerOver{});
        },
        "relay linger");
    return true;
  }

  asio::awaitable<LoopEnd> serve(std::shared_ptr<net::WebSocket> socket) {
    Connection c;
    c.id = ++conn_id_;
    c.socket = std::move(socket);
    c.ping = std::make_shared<PingTimer>(ex_);
    c.credit = std::make_shared<ReadCredit>(ex_);
    c.reassembly.use_spares(spares_);
    start_reader(c);
    start_pings(c);
    LoopEnd end = co_await session_loop(c);
    c.ping->stopped = true;
    c.ping->timer.cancel();
    c.credit->stop();
    c.socket->drop();
    co_return end;
  }

  void start_reader(const Connection& c) {
    runtime::spawn(
        ex_,
        [socket = c.socket, credit = c.credit, conn = c.id, inbox = inbox_tx_]() -> asio::awaitable<void> {
          for (;;) {
            while (credit->queued >= kMaxQueuedFrames && !credit->stopped) {
              credit->wake.expires_at(asio::steady_timer::time_point::max());
              co_await credit->wake.async_wait(kToken);
            }
            if (credit->stopped) co_return;
            auto m = co_await socket->read();
            ++credit->queued;
            const bool last = !m || m->kind == net::WsMessage::Kind::Close;
            if (!inbox.send(FromSocket{conn, std::move(m)}) || last) co_return;
          }
        },
        "relay reader");
  }

  void start_pings(const Connection& c) {
    runtime::spawn(
        ex_,
        [ping = c.ping, conn = c.id, inbox = inbox_tx_, period = options_.ping_period]() -> asio::awaitable<void> {
          while (!ping->stopped) {
            if (!inbox.send(PingDue{conn})) co_return;
            ping->timer.expires_after(period);
            co_await ping->timer.async_wait(kToken);
          }
        },
        "relay pings");
  }

  asio::awaitable<LoopEnd> session_loop(Connection& c) {
    for (;;) {
      auto ev = co_await inbox_.recv();
      if (!ev) break;
      if (std::holds_alternative<CloseRequested>(*ev) || std::holds_alternative<OwnerGone>(*ev) ||
          std::holds_alternative<LingerOver>(*ev)) {
        if (linger(*ev)) continue;
        if (!std::holds_alternative<OwnerGone>(*ev)) (void)co_await c.socket->close();
        co_return LoopEnd{LoopEnd::Finished, {}};
      }
      if (auto* v = std::get_if<FromOwner>(&*ev)) {
        if (!c.transport) {
          pending_.push_back(std::move(v->text));
          continue;
        }
        if (auto st = co_await send_message(*c.socket, *c.transport, v->text, c.work); !st) {
          // The message never left whole: it goes out again after the next handshake.
          pending_.push_front(std::move(v->text));
          co_return LoopEnd{LoopEnd::Failed, std::move(st).error()};
        }
        spares_->put(std::move(v->text));
        continue;
      }
      if (const auto* p = std::get_if<PingDue>(&*ev)) {
        if (p->conn == c.id && !co_await c.socket->ping()) co_return LoopEnd{LoopEnd::Dropped, {}};
        continue;
      }
      if (auto* s = std::get_if<FromSocket>(&*ev); s && s->conn == c.id) {
        c.credit->release();
        if (!s->message || s->message->kind == net::WsMessage::Kind::Close) co_return LoopEnd{LoopEnd::Dropped, {}};
        if (auto st = co_await on_message(c, *s->message); !st)
          co_return LoopEnd{LoopEnd::Failed, std::move(st).error()};
        // A closing channel that was waiting for its peer has now sent everything.
        if (closing_ && c.transport && pending_.empty()) {
          (void)co_await c.socket->close();
          co_return LoopEnd{LoopEnd::Finished, {}};
        }
      }
      // Anything else belongs to an earlier connection or back-off.
    }
    co_return LoopEnd{LoopEnd::Finished, {}};
  }

  asio::awaitable<Status> on_message(Connection& c, const net::WsMessage& m) {
    if (m.kind == net::WsMessage::Kind::Text) {
      auto parsed = json::parse(m.data);
      const std::string type = parsed ? json::str(*parsed, "type") : std::string();
      if (type == "relay.peer_left") {
        // A message half received from the departed peer can never be completed.
        c.handshake.reset();
        c.transport.reset();
        c.reassembly.reset();
        emit(RelayEvent::Reconnecting{});
      } else if (type == "relay.peer_joined" && params_.initiator) {
        co_return co_await start_handshake(c);
      }
      co_return Status{};
    }
    if (m.data.empty()) co_return Status{};
    const auto flag = static_cast<std::uint8_t>(m.data[0]);
    const auto body = std::span(reinterpret_cast<const std::uint8_t*>(m.data.data()) + 1, m.data.size() - 1);
    if (flag == kFlagHandshake) co_return co_await on_handshake_frame(c, body);
    if ((flag == kFlagLastChunk || flag == kFlagMoreChunks) && c.transport) {
      PELKO_CO_TRY(auto text, c.reassembly.add_text(*c.transport, flag, body));
      if (text) co_await hand_over(std::move(*text));
    }
    co_return Status{};
  }

  Result<Handshake> build_handshake() const {
    HandshakeConfig config;
    config.initiator = params_.initiator;
    config.local_static_private = params_.own_private_key;
    config.remote_static_public = params_.peer_public_key;
    config.prologue = params_.prologue;
    return Handshake::create(config);
  }

  asio::awaitable<Status> start_handshake(Connection& c) {
    PELKO_CO_TRY_CONTEXT(auto hs, build_handshake(), "noise handshake");
    PELKO_CO_TRY_CONTEXT(auto n, hs.write_message({}, c.work.noise_area()), "noise handshake");
    if (auto st = co_await c.socket->write_binary(c.work.framed(kFlagHandshake, n)); !st) co_return st;
    c.transport.reset();
    c.reassembly.reset();
    c.handshake = std::move(hs);
    co_return Status{};
  }

  asio::awaitable<Status> on_handshake_frame(Connection& c, std::span<const std::uint8_t> body) {
    if (!params_.initiator) {
      // Every handshake frame starts the responder afresh.
      PELKO_CO_TRY_CONTEXT(auto hs, build_handshake(), "noise handshake");
      c.transport.reset();
      c.reassembly.reset();
      c.handshake = std::move(hs);
    }
    if (!c.handshake) {
      c.transport.reset();
      co_return Error("unexpected handshake frame");
    }
    Handshake hs = std::move(*c.handshake);
    c.handshake.reset();
    PELKO_CO_TRY_STATUS_CONTEXT(hs.read_message(body, c.work.noise_area()), "noise handshake (wrong peer key?)");
    if (!params_.initiator) {
      PELKO_CO_TRY_CONTEXT(auto n, hs.write_message({}, c.work.noise_area()), "noise handshake");
      if (auto st = co_await c.socket->write_binary(c.work.framed(kFlagHandshake, n)); !st) co_return st;
    }
    if (!hs.finished()) {
      c.handshake = std::move(hs);
      co_return Status{};
    }
    PELKO_CO_TRY_CONTEXT(auto transport, hs.into_transport(), "noise handshake");
    emit(RelayEvent::Secure{});
    while (!pending_.empty()) {
      // Taken off the queue only once written, so a failed write keeps it for the next connection.
      if (auto st = co_await send_message(*c.socket, transport, pending_.front(), c.work); !st) co_return st;
      pending_.pop_front();
    }
    c.transport = std::move(transport);
    co_return Status{};
  }

  // True when everything handed to the delivery strand has reached the owner's queue, so that the task may add to
  // it directly without passing anything.
  bool nothing_on_the_way() const { return on_the_way_->load(std::memory_order_acquire) == 0; }

  asio::awaitable<void> hand_over(MessageText text) {
    if (text.size < kReadInPlaceBelow && nothing_on_the_way()) {
      Json value = text.parse();
      spares_->put(std::move(text));
      if (!events_.has_room(kMaxQueuedMessages)) co_await events_.room(kMaxQueuedMessages);
      events_.send(RelayEvent{RelayEvent::Message{std::move(value)}});
      co_return;
    }
    if (!to_deliver_.has_room(kMaxQueuedTexts)) co_await to_deliver_.room(kMaxQueuedTexts);
    on_the_way_->fetch_add(1, std::memory_order_relaxed);
    to_deliver_.send(Delivery(std::move(text)));
  }

  void emit(RelayEvent e) {
    if (nothing_on_the_way()) {
      events_.send(std::move(e));
      return;
    }
    on_the_way_->fetch_add(1, std::memory_order_relaxed);
    to_deliver_.send(Delivery(std::move(e)));
  }
  void emit(RelayEvent::Secure e) { emit(RelayEvent{e}); }
  void emit(RelayEvent::Reconnecting e) { emit(RelayEvent{e}); }
  void emit(RelayEvent::Closed e) { emit(RelayEvent{std::move(e)}); }

  RelayParams params_;
  ChannelOptions options_;
  std::shared_ptr<runtime::Receiver<Json>> outgoing_;
  std::shared_ptr<runtime::Receiver<CloseSignal>> close_;
  runtime::Sender<RelayEvent> events_;
  runtime::Sender<Delivery> to_deliver_;
  std::shared_ptr<std::atomic<std::size_t>> on_the_way_;
  std::shared_ptr<SpareBuffers> spares_;
  log::Logger log_;

  asio::any_io_executor ex_;
  runtime::Sender<Event> inbox_tx_;
  runtime::Receiver<Event> inbox_;
  std::deque<std::string> pending_;
  // A close came while messages were waiting for the peer (see linger).
  bool closing_ = false;
  std::shared_ptr<asio::steady_timer> linger_timer_;
  std::uint32_t failures_ = 0;
  std::uint64_t conn_id_ = 0;
  std::uint64_t backoff_id_ = 0;
};

}  // namespace

std::chrono::milliseconds backoff_delay(std::uint32_t failures, const ChannelOptions& options) {
  const auto exp = std::min<std::uint32_t>(failures, 5);
  return std::min(options.backoff_unit * (1u << exp), options.backoff_cap);
}

std::string ticket_url(const std::string& relay_url, const std::string& ticket) {
  return relay_url + "?ticket=" + encoding::form_urlencode(ticket);
}

asio::awaitable<Status> send_message(net::WebSocket& socket, Transport& transport, std::string_view text,
                                     WorkBuffer& work) {
  const std::size_t chunks = chunk_count(text.size());
  for (std::size_t i = 0; i < chunks; ++i) {
    PELKO_CO_TRY(auto framed, seal_chunk(transport, text, i, work));
    if (auto st = co_await socket.write_binary(framed); !st) co_return st;
  }
  co_return Status{};
}

asio::awaitable<void> channel_task(RelayParams params, ChannelOptions options, runtime::Receiver<Json> outgoing,
                                   runtime::Sender<RelayEvent> events, runtime::Receiver<CloseSignal> close) {
  // The serialising of outgoing messages and the reading of incoming ones each run on a strand of their own beside
  // the task's, on the executor under the task's strand: with more than one thread, the stages overlap.
  auto ex = co_await asio::this_coro::executor;
  asio::any_io_executor base = ex;
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) base = strand->get_inner_executor();
  auto [to_deliver, delivered] = runtime::queue<Delivery>();
  auto spares = std::make_shared<SpareBuffers>();
  auto on_the_way = std::make_shared<std::atomic<std::size_t>>(0);
  runtime::spawn(asio::make_strand(base), deliver(std::move(delivered), events, spares, on_the_way), "relay delivery");
  ChannelTask task(std::move(params), std::move(options),
                   std::make_shared<runtime::Receiver<Json>>(std::move(outgoing)), std::move(events),
                   std::move(to_deliver), std::move(on_the_way),
                   std::make_shared<runtime::Receiver<CloseSignal>>(std::move(close)), std::move(spares));
  co_await task.run(asio::make_strand(base));
}

RelayChannel start_channel(asio::any_io_executor ex, RelayParams params, ChannelOptions options) {
  auto [out_tx, out_rx] = runtime::queue<Json>();
  auto [ev_tx, ev_rx] = runtime::queue<RelayEvent>();
  auto [close_tx, close_rx] = runtime::queue<CloseSignal>();
  runtime::spawn(
      asio::make_strand(ex),
      channel_task(std::move(params), std::move(options), std::move(out_rx), std::move(ev_tx), std::move(close_rx)),
      "relay channel");
  return RelayChannel{std::move(out_tx), std::move(ev_rx), std::move(close_tx)};
}

}  // namespace pelko::noise
