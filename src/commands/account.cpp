#include "commands/account.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> login(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> logout(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> auth_state(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> api_request(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

}  // namespace pelko::commands
