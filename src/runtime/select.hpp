#pragma once
// The select-loop pattern: a task that waits on several sources reads one inbox of events. Each source is pumped
// into the inbox by a small task of its own, so an item that was taken from a source is never lost to a race (as
// it would be with awaitable operator|| between two receives).
//
//   using Event = std::variant<FromAgent, FromRelay, Stop>;
//   auto [tx, inbox] = runtime::queue<Event>();
//   runtime::pump(ex, std::move(agent_rx), tx, [](CliEvent e) { return Event(FromAgent{e}); }, Event(AgentGone{}));
//   runtime::pump_flag(ex, shutdown, tx, Event(Stop{}));
//   tx.reset();
//   for (;;) {
//     auto ev = co_await inbox.recv();
//     if (!ev) break;
//     std::visit(...);
//   }
#include <boost/asio/co_spawn.hpp>

#include <memory>
#include <optional>
#include <type_traits>

#include "runtime/queue.hpp"
#include "runtime/spawn.hpp"
#include "runtime/watch.hpp"

namespace pelko::runtime {

// Moves every item of `source` into `inbox` as wrap(item); after the source closes, sends `on_closed` if given.
// Ends early when the inbox's receiver is gone.
template <class T, class Event, class Wrap>
void pump(asio::any_io_executor ex, Receiver<T> source, Sender<Event> inbox, Wrap wrap,
          std::type_identity_t<std::optional<Event>> on_closed = std::nullopt) {
  runtime::spawn(
      ex,
      [source = std::move(source), inbox = std::move(inbox), wrap = std::move(wrap),
       on_closed = std::move(on_closed)]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto item = co_await source.recv();
          if (!item) break;
          if (!inbox.send(wrap(std::move(*item)))) co_return;
        }
        if (on_closed) inbox.send(std::move(*on_closed));
      },
      "pump");
}

// Sends `event` into the inbox once the flag is set.
template <class Event>
void pump_flag(asio::any_io_executor ex, std::shared_ptr<ShutdownFlag> flag, Sender<Event> inbox, Event event) {
  runtime::spawn(
      ex,
      [flag = std::move(flag), inbox = std::move(inbox), event = std::move(event)]() mutable -> asio::awaitable<void> {
        co_await flag->wait();
        inbox.send(std::move(event));
      },
      "pump flag");
}

}  // namespace pelko::runtime
