/*
 * Turns page requests into git operations on a given repository root. Each command reads its
 * arguments, returns the argument rejection if there is one, awaits the matching git operation and
 * passes the result through git_answer. git_answer resolves with the operation's JSON or rejects
 * with its error text. It adds an "ERROR|" prefix when that text holds a bar whose leading part is
 * not a known failure code.
 */
#include "commands/git.hpp"

#include "git/failures.hpp"
#include "git/operations.hpp"
#include "git/status.hpp"

namespace pelko::commands {

namespace {

// A git failure's text is shown as it is. Known failures carry their code in front (git/failures.hpp); any other
// text holding a bar gets "ERROR|" in front, so the page never takes what precedes git's bar for a code.
lib::CommandResult git_answer(Result<Json> result) {
  if (!result) {
    std::string text = result.error().text();
    // Example: for "abc|def", "abc" is looked up, and if failure_code_named does not know it the
    // answer becomes "ERROR|abc|def"; text with no bar is left alone.
    const auto bar = text.find('|');
    if (bar != std::string::npos && !git::failure_code_named(std::string_view(text).substr(0, bar)))
      text = "ERROR|" + text;
    return lib::reject(std::move(text));
  }
  return lib::resolve(*result);
}

}  // namespace

boost::asio::awaitable<lib::CommandResult> git_status(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::status(std::move(root)));
}

boost::asio::awaitable<lib::CommandResult> git_diff(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  auto path = a.str("path");
  const bool staged = a.boolean("staged");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::diff(std::move(root), std::move(path), staged));
}

boost::asio::awaitable<lib::CommandResult> git_stage(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  // Paths arrive as a list, so several files are staged or unstaged in one operation.
  auto paths = a.str_list("paths");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::stage(std::move(root), std::move(paths)));
}

boost::asio::awaitable<lib::CommandResult> git_unstage(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  auto paths = a.str_list("paths");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::unstage(std::move(root), std::move(paths)));
}

boost::asio::awaitable<lib::CommandResult> git_discard(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  auto path = a.str("path");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::discard(std::move(root), std::move(path)));
}

boost::asio::awaitable<lib::CommandResult> git_commit(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  auto message = a.str("message");
  const bool auto_stage_all = a.boolean("autoStageAll");
  // The identity the user gave when git knew none: both or neither.
  const auto author_name = a.opt_str("authorName");
  const auto author_email = a.opt_str("authorEmail");
  if (a.failed()) co_return a.rejection();
  std::optional<git::Identity> identity;
  // Either field alone still builds an identity, with the missing one as an empty string, for
  // valid_identity to judge.
  if (author_name || author_email) {
    identity = git::valid_identity(author_name.value_or(""), author_email.value_or(""));
    // A rejected identity answers before git runs, so no commit is attempted.
    if (!identity) co_return lib::reject("Tên hoặc email chưa hợp lệ (email cần có @, không chứa < > hay xuống dòng).");
  }
  // The identity stays empty when neither field was sent.
  co_return git_answer(co_await git::commit(std::move(root), std::move(message), auto_stage_all, std::move(identity)));
}

boost::asio::awaitable<lib::CommandResult> git_push(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::push(std::move(root)));
}

boost::asio::awaitable<lib::CommandResult> git_pull(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::pull(std::move(root)));
}

boost::asio::awaitable<lib::CommandResult> git_checkout(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  auto branch = a.str("branch");
  const bool create = a.boolean("create");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::checkout(std::move(root), std::move(branch), create));
}

boost::asio::awaitable<lib::CommandResult> git_init(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  auto root = a.str("root");
  if (a.failed()) co_return a.rejection();
  co_return git_answer(co_await git::init(std::move(root)));
}

}  // namespace pelko::commands
