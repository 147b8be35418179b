#pragma once
// The end-to-end encrypted relay channel of one rental session: one task that obtains tickets, connects to the
// relay, runs the Noise handshake with the peer, cuts messages into encrypted chunks, reassembles incoming ones,
// keeps what cannot be sent yet, pings and reconnects. The owner talks to it only through three queues.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "net/websocket.hpp"
#include "noise/framing.hpp"
#include "noise/primitives.hpp"
#include "runtime/queue.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::noise {

// A relay ticket request that the server refused (status 400-499); the text is the server's message.
struct TicketRejected {
  std::string message;
};

// Fetches a fresh admission ticket for every connection attempt after the first. An error carrying a
// TicketRejected (see api::ticket_error) ends the channel with the server's message; any other error counts as a
// failed attempt.
using TicketSource = std::function<boost::asio::awaitable<Result<std::string>>()>;

struct RelayParams {
  std::string relay_url;
  std::string ticket;  // the first attempt's ticket, possibly empty
  Key32 own_private_key{};
  Key32 peer_public_key{};
  std::vector<std::uint8_t> prologue;  // the session id's bytes, the same on both sides
  TicketSource ticket_source;
  bool initiator = false;
};

struct RelayEvent {
  struct Secure {};
  struct Message {
    Json value;  // null when the peer's text was not JSON
  };
  struct Reconnecting {};
  struct Closed {
    std::string reason;
  };
  std::variant<Secure, Message, Reconnecting, Closed> v;
};

struct CloseSignal {};

struct RelayChannel {
  runtime::Sender<Json> outgoing;
  runtime::Receiver<RelayEvent> events;
  runtime::Sender<CloseSignal> close;
};

// Timings and transport settings; the defaults are the production ones, tests scale them down.
struct ChannelOptions {
  std::chrono::milliseconds ping_period{20000};
  // Back-off after the n-th failure in a row: min(backoff_unit × 2^min(n, 5), backoff_cap).
  std::chrono::milliseconds backoff_unit{500};
  std::chrono::milliseconds backoff_cap{10000};
  std::uint32_t max_failures = 30;
  // How long a closing channel goes on for messages it could not send yet because the peer was away (it left the
  // relay and is reconnecting): they leave as soon as the peer is back and the handshake done, then it closes.
  std::chrono::milliseconds close_linger{15000};
  // The websocket's connect and idle limits and an extra trusted authority (tests use their own CA). A relay that
  // stops answering is noticed within the idle limit, and the channel reconnects.
  net::ConnectOptions socket{.connect_timeout = std::chrono::milliseconds{30000},
                             .idle_timeout = std::chrono::milliseconds{60000}};
};

// The wait after the n-th failed attempt in a row.
std::chrono::milliseconds backoff_delay(std::uint32_t failures, const ChannelOptions& options);

inline constexpr char kGiveUpReason[] = "Không thể kết nối lại relay.";

// Starts the channel task on ex and returns at once; the task begins connecting immediately.
RelayChannel start_channel(boost::asio::any_io_executor ex, RelayParams params, ChannelOptions options = {});

// The task behind start_channel; it never fails, it ends silently or after sending Closed.
boost::asio::awaitable<void> channel_task(RelayParams params, ChannelOptions options, runtime::Receiver<Json> outgoing,
                                          runtime::Sender<RelayEvent> events, runtime::Receiver<CloseSignal> close);

// Sends one serialised message as its encrypted chunks, each written before the next is sealed.
boost::asio::awaitable<Status> send_message(net::WebSocket& socket, Transport& transport, std::string_view text,
                                            WorkBuffer& work);

// Appends "?ticket=" and the ticket, form-urlencoded, to the relay address.
std::string ticket_url(const std::string& relay_url, const std::string& ticket);

}  // namespace pelko::noise
