#pragma once
// The default workspace policy.
#include "lib/command.hpp"

namespace pelko::commands {

lib::CommandResult default_policy(const lib::CommandContext& ctx, const Json& args);

}  // namespace pelko::commands
