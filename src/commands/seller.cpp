#include "commands/seller.hpp"

#include "cli/detection.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> cli_detect(lib::CommandContext, Json) {
  OrderedJson list = OrderedJson::array();
  for (const auto& install : co_await cli::detect()) list.push_back(cli::to_json(install));
  co_return lib::resolve(list);
}

boost::asio::awaitable<lib::CommandResult> cli_probe(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> seller_register(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> seller_sync(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> seller_state(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> seller_set_paused(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> seller_set_keep_awake(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> seller_stop_session(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

}  // namespace pelko::commands
