/*
 * Declares the self-update commands: one checks the feed for a release and the other installs it.
 */
#pragma once
// Self-update commands.
#include "lib/command.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> update_check(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> update_install(lib::CommandContext ctx, Json args);

}  // namespace pelko::commands
