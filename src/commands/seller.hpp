/*
 * Declares the seller command coroutines, all with one shape: a CommandContext and the call's JSON
 * arguments in, an awaitable CommandResult out. Each takes its context and arguments by value, so
 * they stay valid across the coroutine's suspensions.
 */
#pragma once
// Seller commands: agent detection and probing, registration, state and switches.
#include "lib/command.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> cli_detect(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> cli_probe(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> seller_register(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> seller_sync(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> seller_state(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> seller_set_paused(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> seller_set_keep_awake(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> seller_stop_session(lib::CommandContext ctx, Json args);

}  // namespace pelko::commands
