#include "commands/buyer.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> buyer_start(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> buyer_send(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> buyer_interrupt(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> buyer_leave(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> buyer_end(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> buyer_status(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> buyer_current(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> buyer_approval(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> buyer_set_mode(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

}  // namespace pelko::commands
