/*
 * Handles the project panel's file commands. Each reads its string arguments, rejects on argument
 * errors, calls the matching project function with the root, and passes its Answer through answer,
 * which resolves the value or rejects with its error. Most run synchronously on the command
 * thread, while the two searches are coroutines that offload their walk. Listing a folder skips
 * answer and resolves its prepared text directly. Reveal receives open_in_file_manager, so the
 * desktop opener is chosen here and project::reveal only calls it.
 */
#include "commands/project.hpp"

#include "platform/file_manager.hpp"
#include "project/files.hpp"
#include "project/search.hpp"
#include "project/skills.hpp"
#include "runtime/offload.hpp"

namespace pelko::commands {

namespace {

lib::CommandResult answer(project::Answer result) {
  if (!result) return lib::reject(std::move(result).error());
  return lib::resolve(*result);
}

// The desktop's own message is shown as it is when the file manager cannot be opened.
Status open_in_file_manager(const std::filesystem::path& folder) { return platform::open_folder(folder); }

}  // namespace

lib::CommandResult project_check(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  if (a.failed()) return a.rejection();
  return answer(project::check(root));
}

lib::CommandResult project_list_dir(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto path = a.str("path");
  if (a.failed()) return a.rejection();
  // Written straight into its text: a huge folder is never held as one JSON object per entry.
  auto listing = project::list_dir_text(root, path);
  if (!listing) return lib::reject(std::move(listing).error());
  return lib::resolve(std::move(*listing));
}

lib::CommandResult project_read_file(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto path = a.str("path");
  if (a.failed()) return a.rejection();
  return answer(project::read_file(root, path));
}

lib::CommandResult project_write_file(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto path = a.str("path");
  const auto content = a.str("content");
  if (a.failed()) return a.rejection();
  return answer(project::write_file(root, path, content));
}

lib::CommandResult project_reveal(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  if (a.failed()) return a.rejection();
  return answer(project::reveal(root, open_in_file_manager));
}

// The two searches walk the whole project: they run on the blocking pool, so a slow one never holds up the page's
// other commands, which the command thread runs one at a time.
boost::asio::awaitable<lib::CommandResult> project_find_files(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto query = a.str("query");
  if (a.failed()) co_return a.rejection();
  // The lambda captures root and query by reference; they live in the coroutine frame, which
  // outlasts the awaited offload.
  auto find = [&] { return project::find_files(root, query); };
  co_return answer(co_await runtime::offload(find));
}

boost::asio::awaitable<lib::CommandResult> project_search_text(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto query = a.str("query");
  const auto case_sensitive = a.opt_bool("caseSensitive");
  if (a.failed()) co_return a.rejection();
  // Search is case-insensitive when the page sends no caseSensitive flag.
  auto search = [&] { return project::search_project(root, query, case_sensitive.value_or(false)); };
  co_return answer(co_await runtime::offload(search));
}

lib::CommandResult project_create_entry(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto path = a.str("path");
  // The isDir flag chooses between creating a folder and a file.
  const bool is_dir = a.boolean("isDir");
  if (a.failed()) return a.rejection();
  return answer(project::create_entry(root, path, is_dir));
}

lib::CommandResult project_rename_entry(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto from = a.str("from");
  const auto to = a.str("to");
  if (a.failed()) return a.rejection();
  // Both paths are passed with the same root for project::rename_entry to resolve.
  return answer(project::rename_entry(root, from, to));
}

lib::CommandResult project_delete_entry(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto path = a.str("path");
  if (a.failed()) return a.rejection();
  return answer(project::delete_entry(root, path));
}

lib::CommandResult project_list_skills(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  if (a.failed()) return a.rejection();
  return answer(project::list_skills(root));
}

lib::CommandResult project_read_skill(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  const auto root = a.str("root");
  const auto path = a.str("path");
  if (a.failed()) return a.rejection();
  return answer(project::read_skill(root, path));
}

}  // namespace pelko::commands
