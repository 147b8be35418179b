/*
 * Starts and stops a command run in a project root. Both commands work on the state's
 * local_term_stop slot, so a stop reaches the run that project_exec began.
 */
#include "commands/terminal.hpp"

#include "project/terminal.hpp"
#include "state/app_state.hpp"

namespace pelko::commands {

boost::asio::awaitable<lib::CommandResult> project_exec(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  auto command = a.str("command");
  if (a.failed()) co_return a.rejection();
  // This aliasing shared_ptr points at local_term_stop but shares ownership of the whole state,
  // which keeps the state alive while the run holds the slot.
  auto started = co_await project::exec(std::shared_ptr<project::StopSlot>(ctx.state, &ctx.state->local_term_stop),
                                        ctx.app, std::move(root), std::move(command));
  if (!started) co_return lib::reject(std::move(started).error());
  co_return lib::resolve_null();
}

boost::asio::awaitable<lib::CommandResult> project_exec_stop(lib::CommandContext ctx, Json) {
  co_await project::exec_stop(ctx.state->local_term_stop);
  co_return lib::resolve_null();
}

}  // namespace pelko::commands
