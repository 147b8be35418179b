#include "commands/updater.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> update_check(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> update_install(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

}  // namespace pelko::commands
