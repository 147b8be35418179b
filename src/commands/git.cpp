#include "commands/git.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> git_status(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_diff(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_stage(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_unstage(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_discard(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_commit(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_push(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_pull(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_checkout(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

boost::asio::awaitable<lib::CommandResult> git_init(lib::CommandContext ctx, Json) {
  co_return lib::not_built(ctx);
}

}  // namespace pelko::commands
