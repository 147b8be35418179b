#include "commands/policy.hpp"

namespace pelko::commands {

lib::CommandResult default_policy(const lib::CommandContext& ctx, const Json&) { return lib::not_built(ctx); }

}  // namespace pelko::commands
