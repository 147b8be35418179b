#include "commands/project.hpp"

namespace pelko::commands {

lib::CommandResult project_check(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_list_dir(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_read_file(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_write_file(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_reveal(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_find_files(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_search_text(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_create_entry(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_rename_entry(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_delete_entry(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_list_skills(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult project_read_skill(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

}  // namespace pelko::commands
