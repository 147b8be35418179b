#include "commands/handoff.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> buyer_handoff(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

}  // namespace pelko::commands
