#include "commands/history.hpp"

namespace pelko::commands {

lib::CommandResult history_list(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult history_get(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

lib::CommandResult journal_pin(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

}  // namespace pelko::commands
