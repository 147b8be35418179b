#pragma once
// Local history and journal commands.
#include "lib/command.hpp"

namespace pelko::commands {

lib::CommandResult history_list(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult history_get(const lib::CommandContext& ctx, const Json& args);
lib::CommandResult journal_pin(const lib::CommandContext& ctx, const Json& args);

}  // namespace pelko::commands
