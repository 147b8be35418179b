#include "commands/terminal.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> project_exec(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> project_exec_stop(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

}  // namespace pelko::commands
