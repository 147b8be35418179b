/*
 * Declares the project panel commands. Most take the context and arguments by const reference and
 * answer at once. project_find_files and project_search_text are coroutines that take both by
 * value, because they suspend while their search runs on the blocking pool and must keep their own
 * copies.
 */
#pragma once
// Project panel file commands.
#include "lib/command.hpp"

namespace pelko::commands {

lib::CommandResult project_check(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult project_list_dir(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult project_read_file(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult project_write_file(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult project_reveal(const lib::CommandContext& ctx, const Json& args);
boost::asio::awaitable<lib::CommandResult> project_find_files(lib::CommandContext ctx, Json args);
boost::asio::awaitable<lib::CommandResult> project_search_text(lib::CommandContext ctx, Json args);
lib::CommandResult project_create_entry(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult project_rename_entry(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult project_delete_entry(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult project_list_skills(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult project_read_skill(const lib::CommandContext& ctx, const Json& args);

}  // namespace pelko::commands
