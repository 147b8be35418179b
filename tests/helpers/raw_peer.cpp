/*
 * Drives a relay channel peer by hand. All its state sits in one State that is reached only on a
 * strand; each public call spawns a coroutine there and blocks the test's thread on its future.
 * read_frames pumps the websocket's messages into a queue. next_event takes them from the queue,
 * starts or answers Noise handshakes, decrypts data frames and joins their chunks until a
 * last-chunk flag, and it reports a finished handshake as an empty string. The connect, send and
 * receive coroutines are built on that event stream.
 */
#include "helpers/raw_peer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "net/websocket.hpp"
#include "noise/framing.hpp"
#include "noise/handshake.hpp"
#include "runtime/queue.hpp"
#include "support/json.hpp"

namespace pelko::testing {

namespace asio = boost::asio;

struct RawPeer::State {
  asio::any_io_executor strand;
  std::string url;
  noise::Key32 own_private{};
  noise::Key32 peer_public{};
  std::string prologue;
  bool initiator = false;
  std::optional<noise::Handshake> handshake;  // the initiator's, between its two messages
  std::shared_ptr<net::WebSocket> socket;
  std::optional<noise::Transport> transport;
  noise::WorkBuffer work;
  // The decrypted chunks of the message being received; cleared when a new transport comes up.
  std::string partial;
  runtime::Sender<Result<net::WsMessage>> frames_tx;
  runtime::Receiver<Result<net::WsMessage>> frames;
  // Set once the queue yields an error, a Close or its end; sends refuse after that.
  bool gone = false;
};

namespace {

using State = RawPeer::State;

// Forwards every result, errors included, and stops after an error or a Close, or once the queue's
// receiving side is gone.
asio::awaitable<void> read_frames(std::shared_ptr<net::WebSocket> socket, runtime::Sender<Result<net::WsMessage>> out) {
  for (;;) {
    auto m = co_await socket->read();
    const bool last = !m || m->kind == net::WsMessage::Kind::Close;
    if (!out.send(std::move(m)) || last) co_return;
  }
}

Result<noise::Handshake> new_handshake(const State& s) {
  noise::HandshakeConfig config;
  config.initiator = s.initiator;
  config.local_static_private = s.own_private;
  config.remote_static_public = s.peer_public;
  config.prologue.assign(s.prologue.begin(), s.prologue.end());
  return noise::Handshake::create(config);
}

// The initiator's first message, sent when the other side joins.
asio::awaitable<void> start_handshake(State& s) {
  auto hs = new_handshake(s);
  if (!hs) co_return;
  // Each join starts a fresh handshake with an empty payload. The old transport is dropped only
  // after the write succeeds, and data frames are then ignored until the new handshake ends.
  auto n = hs->write_message({}, s.work.noise_area());
  if (!n || !co_await s.socket->write_binary(s.work.framed(noise::kFlagHandshake, *n))) co_return;
  s.transport.reset();
  s.handshake = std::move(*hs);
}

// Takes a handshake frame; true once the transport is ready.
asio::awaitable<bool> answer_handshake(State& s, std::span<const std::uint8_t> body) {
  // The initiator uses its pending handshake once, so a handshake frame that arrives with none
  // pending returns false and is skipped.
  if (s.initiator) {
    if (!s.handshake) co_return false;
    auto hs = std::move(*s.handshake);
    s.handshake.reset();
    if (!hs.read_message(body, s.work.noise_area())) co_return false;
    auto transport = hs.into_transport();
    if (!transport) co_return false;
    s.transport = std::move(*transport);
    s.partial.clear();
    co_return true;
  }
  // The responder builds a new handshake for each handshake frame, so a restart by the other side
  // replaces the transport. partial is cleared so that chunks from the old transport never join
  // the new message.
  auto hs = new_handshake(s);
  if (!hs || !hs->read_message(body, s.work.noise_area())) co_return false;
  auto n = hs->write_message({}, s.work.noise_area());
  if (!n) co_return false;
  if (!co_await s.socket->write_binary(s.work.framed(noise::kFlagHandshake, *n))) co_return false;
  auto transport = hs->into_transport();
  if (!transport) co_return false;
  s.transport = std::move(*transport);
  s.partial.clear();
  co_return true;
}

// Reads frames until a whole message (Text) or a finished handshake (empty text); nullopt when the connection ends.
asio::awaitable<std::optional<std::string>> next_event(State& s) {
  for (;;) {
    auto m = co_await s.frames.recv();
    if (!m || !*m || (*m)->kind == net::WsMessage::Kind::Close) {
      s.gone = true;
      co_return std::nullopt;
    }
    const auto& data = (*m)->data;
    // Text frames are relay notices; only the initiator acts on one, and only on
    // relay.peer_joined.
    if ((*m)->kind == net::WsMessage::Kind::Text) {
      auto notice = json::parse(data);
      if (s.initiator && notice && json::str(*notice, "type") == "relay.peer_joined") co_await start_handshake(s);
      continue;
    }
    if (data.empty()) continue;
    // A binary frame is one flag byte followed by the body.
    const auto flag = static_cast<std::uint8_t>(data[0]);
    const auto body = std::span(reinterpret_cast<const std::uint8_t*>(data.data()) + 1, data.size() - 1);
    if (flag == noise::kFlagHandshake) {
      if (co_await answer_handshake(s, body)) co_return std::string();
      continue;
    }
    // Data that arrives before a transport exists, and frames that fail to decrypt, are dropped
    // without a word.
    if (!s.transport) continue;
    auto opened = s.transport->decrypt(body, s.work.noise_area());
    if (!opened) continue;
    s.partial.append(reinterpret_cast<const char*>(s.work.noise_area().data()), *opened);
    // Chunks with any other flag only add to partial, so send_more_on's chunks never end a
    // message.
    if (flag == noise::kFlagLastChunk) co_return std::exchange(s.partial, {});
  }
}

asio::awaitable<bool> connect_and_wait(std::shared_ptr<State> s) {
  // Connects only on the first call; later calls reuse the socket and just wait for the next
  // finished handshake.
  if (!s->socket) {
    auto address = net::parse_ws_address(s->url + "?ticket=raw");
    if (!address) co_return false;
    net::ConnectOptions options;  // a named local: GCC 12 destroys such a temporary in a co_await twice
    auto socket = co_await net::connect_websocket(s->strand, *address, std::move(options));
    if (!socket) co_return false;
    s->socket = std::move(*socket);
    asio::co_spawn(s->strand, read_frames(s->socket, s->frames_tx), asio::detached);
  }
  for (;;) {
    auto event = co_await next_event(*s);
    if (!event) co_return false;
    if (event->empty() && s->transport) co_return true;
  }
}

asio::awaitable<bool> send_text_on(std::shared_ptr<State> s, std::string text) {
  if (!s->transport || s->gone) co_return false;
  // seal_chunk frames chunk i of chunk_count(text.size()); the first failed chunk stops the rest.
  for (std::size_t i = 0; i < noise::chunk_count(text.size()); ++i) {
    auto framed = noise::seal_chunk(*s->transport, text, i, s->work);
    if (!framed || !co_await s->socket->write_binary(*framed)) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> send_more_on(std::shared_ptr<State> s, std::size_t count, std::size_t size) {
  // The bytes are all 'm', and every chunk is flagged more-to-come.
  const std::string chunk(size, 'm');
  for (std::size_t i = 0; i < count; ++i) {
    if (!s->transport || s->gone) co_return false;
    auto sealed = s->transport->encrypt(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()),
                                        s->work.noise_area());
    if (!sealed || !co_await s->socket->write_binary(s->work.framed(noise::kFlagMoreChunks, *sealed))) co_return false;
  }
  co_return true;
}

asio::awaitable<std::optional<std::string>> next_text_on(std::shared_ptr<State> s) {
  for (;;) {
    auto event = co_await next_event(*s);
    if (!event) co_return std::nullopt;
    // Skips finished handshakes, so a re-keying by the other side meanwhile is passed over.
    if (!event->empty()) co_return event;
  }
}

template <class T>
std::optional<T> within(std::future<T> f, std::chrono::milliseconds timeout) {
  // On time-out nothing here cancels the coroutine; it keeps running on the strand.
  if (f.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return f.get();
}

}  // namespace

RawPeer::RawPeer(runtime::Runtime& rt, std::string url, noise::Key32 own_private, noise::Key32 peer_public,
                 std::string prologue, bool initiator)
    : rt_(rt), state_(std::make_shared<State>()) {
  state_->initiator = initiator;
  // Every coroutine of this peer runs on one strand over the runtime's executor, so their steps
  // never run at the same time.
  state_->strand = asio::make_strand(rt.executor());
  state_->url = std::move(url);
  state_->own_private = own_private;
  state_->peer_public = peer_public;
  state_->prologue = std::move(prologue);
  auto [tx, rx] = runtime::queue<Result<net::WsMessage>>();
  state_->frames_tx = std::move(tx);
  state_->frames = std::move(rx);
}

RawPeer::~RawPeer() {
  // The lambda holds its own State reference. The drop runs on the strand so that it does not race
  // the coroutines using the socket, and the destructor blocks until it is done.
  auto s = state_;
  asio::co_spawn(
      s->strand,
      [s]() -> asio::awaitable<void> {
        if (s->socket) s->socket->drop();
        co_return;
      },
      asio::use_future)
      .wait();
}

bool RawPeer::wait_secure(std::chrono::milliseconds timeout) {
  return within(asio::co_spawn(state_->strand, connect_and_wait(state_), asio::use_future), timeout).value_or(false);
}

bool RawPeer::send_text(const std::string& text) {
  // Blocks with no time-out until every chunk is written or a write fails.
  return asio::co_spawn(state_->strand, send_text_on(state_, text), asio::use_future).get();
}

bool RawPeer::send_more_chunks(std::size_t count, std::size_t size) {
  return asio::co_spawn(state_->strand, send_more_on(state_, count, size), asio::use_future).get();
}

std::optional<std::string> RawPeer::next_text(std::chrono::milliseconds timeout) {
  return within(asio::co_spawn(state_->strand, next_text_on(state_), asio::use_future), timeout).value_or(std::nullopt);
}

}  // namespace pelko::testing
