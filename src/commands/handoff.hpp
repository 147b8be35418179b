#pragma once
// The handoff document command.
#include "lib/command.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> buyer_handoff(lib::CommandContext ctx, Json args);

}  // namespace pelko::commands
