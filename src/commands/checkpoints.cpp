/*
 * Serves the buyer's checkpoint commands. Each one checks its arguments, copies a checkpoint view
 * out of the buyer session slot through live, and runs the git-backed checkpoint operation on the
 * blocking pool via runtime::offload. Results become JSON answers, and an operation's failure
 * becomes a rejection with its own text. Argument errors are answered before the session is looked
 * at. Commit ids are checked only after the session check, so a missing session is reported before
 * a bad commit id.
 */
#include "commands/checkpoints.hpp"

#include "git/changes.hpp"
#include "runtime/offload.hpp"
#include "state/app_state.hpp"
#include "workspace/checkpoint.hpp"
#include "workspace/checkpoint_ops.hpp"
#include "workspace/checkpoint_session.hpp"
#include "workspace/session.hpp"

namespace pelko::commands {
namespace {

namespace cp = workspace::checkpoint;
using lib::CommandResult;
using Task = boost::asio::awaitable<CommandResult>;

// Copies the live session's view out of the slot and releases the slot at once.
boost::asio::awaitable<std::optional<workspace::CheckpointView>> live(workspace::SessionSlot& session_slot) {
  auto slot = co_await session_slot.lock();
  auto session = *slot;
  // The session was copied into a local on the line above, so the lock is released before the view
  // is built and other commands can reach the slot while this one waits on git.
  slot.unlock();
  // An empty view is how every caller below learns there is no checkpoint session, and they answer
  // with kNoSession then.
  co_return workspace::checkpoint_view(session);
}

CommandResult no_checkpoint_session() { return lib::reject(std::string(workspace::kNoSession)); }
CommandResult invalid_commit() { return lib::reject("Mã checkpoint không hợp lệ."); }

// git runs on the blocking pool, never on a task thread.
boost::asio::awaitable<CommandResult> changes_against(const workspace::CheckpointView& view,
                                                      const std::string& commit) {
  // The lambda captures view and commit by reference. This holds because the coroutine stays
  // suspended on the offload until the lambda has returned.
  auto changes = co_await runtime::offload([&] { return cp::changed_files(view.store, commit); });
  if (!changes) co_return lib::reject(changes.error());
  co_return lib::resolve(git::file_changes_json(*changes));
}

}  // namespace

Task buyer_changes(lib::CommandContext ctx, Json) {
  auto view = co_await live(ctx.state->buyer_session);
  if (!view) co_return no_checkpoint_session();
  // With no commit given, changes are measured against the view's baseline commit.
  co_return co_await changes_against(*view, view->baseline);
}

Task buyer_checkpoint_changes(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  auto commit = a.str("commit");
  if (a.failed()) co_return a.rejection();
  auto view = co_await live(ctx.state->buyer_session);
  if (!view) co_return no_checkpoint_session();
  // The commit id is checked before any git work is offloaded.
  if (!cp::is_commit_id(commit)) co_return invalid_commit();
  co_return co_await changes_against(*view, commit);
}

Task buyer_checkpoints(lib::CommandContext ctx, Json) {
  auto view = co_await live(ctx.state->buyer_session);
  if (!view) co_return no_checkpoint_session();
  auto list = co_await runtime::offload([&] { return cp::list_checkpoints(view->store); });
  // A failed listing is answered as an empty array rather than a rejection.
  co_return lib::resolve(list ? *list : Json::array());
}

Task buyer_file_diff(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  auto path = a.str("path");
  auto commit = a.opt_str("commit");
  if (a.failed()) co_return a.rejection();
  auto view = co_await live(ctx.state->buyer_session);
  if (!view) co_return no_checkpoint_session();
  auto diff =
      co_await runtime::offload([&] { return cp::file_diff(view->store, commit.value_or(view->baseline), path); });
  co_return lib::resolve(std::move(diff));
}

Task buyer_revert_file(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  auto path = a.str("path");
  auto commit = a.opt_str("commit");
  if (a.failed()) co_return a.rejection();
  auto view = co_await live(ctx.state->buyer_session);
  if (!view) co_return no_checkpoint_session();
  // Only a commit the page sent is checked; the baseline is used without a check.
  if (commit && !cp::is_commit_id(*commit)) co_return invalid_commit();
  auto done =
      co_await runtime::offload([&] { return cp::revert_file(view->store, commit.value_or(view->baseline), path); });
  if (!done) co_return lib::reject(done.error());
  // Success carries no value, so the page receives null.
  co_return lib::resolve_null();
}

Task buyer_restore(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  auto commit = a.str("commit");
  if (a.failed()) co_return a.rejection();
  auto view = co_await live(ctx.state->buyer_session);
  if (!view) co_return no_checkpoint_session();
  if (!cp::is_commit_id(commit)) co_return invalid_commit();
  auto id = co_await runtime::offload([&] { return cp::restore(view->store, commit); });
  if (!id) co_return lib::reject(id.error());
  // The id returned by restore is sent back as the answer's JSON value.
  co_return lib::resolve(Json(*id));
}

}  // namespace pelko::commands
