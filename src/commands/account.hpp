#pragma once
// Account commands: sign-in, sign-out, the restored session and the API pass-through.
#include "lib/command.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> login(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> logout(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> auth_state(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> api_request(lib::CommandContext ctx, Json args);

}  // namespace pelko::commands
