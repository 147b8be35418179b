/*
 * Declares coroutine commands that take the context and JSON arguments by value, so each keeps its
 * own copies across suspensions. Commands needing no arguments still take args and ignore it.
 */
#pragma once
// Checkpoint commands of the buyer's live session.
#include "lib/command.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> buyer_changes(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> buyer_file_diff(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> buyer_checkpoints(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> buyer_restore(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> buyer_revert_file(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> buyer_checkpoint_changes(lib::CommandContext ctx, Json args);

}  // namespace pelko::commands
