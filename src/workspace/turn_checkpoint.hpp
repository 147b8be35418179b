#pragma once
// The checkpoint before the first change of each turn. Every mutating tool of a turn waits here, so the turn's
// changes are all made after its one checkpoint.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/async_mutex.hpp"
#include "support/json.hpp"
#include "workspace/checkpoint.hpp"

namespace pelko::workspace {

// Emits one "buyer-session" event of the given kind.
using SessionEmit = std::function<void(std::string_view kind, const Json& payload)>;

// Holds `turn_checkpointed` across the whole checkpoint; when the flag is still false, makes the checkpoint
// "Trước lượt <turn_count>" and sets the flag. Success emits "checkpoint" {id, label}; a failure is logged and
// emitted as "notice" {level: "error", message} so the user knows this turn has no undo point. Never retried
// within the turn. With `made`, the commit id is kept there (under the flag's lock; empty when the checkpoint
// failed) and every later call of the turn answers it: the turn's changes are told against it.
boost::asio::awaitable<std::string> ensure_turn_checkpoint(const checkpoint::CheckpointStore& store,
                                                           runtime::AsyncGuarded<bool>& turn_checkpointed,
                                                           runtime::AsyncGuarded<std::uint32_t>& turn_count,
                                                           const SessionEmit& emit, std::string* made = nullptr);

}  // namespace pelko::workspace
