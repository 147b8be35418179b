#pragma once
// The local terminal commands.
#include "lib/command.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> project_exec(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> project_exec_stop(lib::CommandContext ctx, Json args);

}  // namespace pelko::commands
