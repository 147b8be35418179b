/*
 * Answers with the default workspace policy as JSON, ignoring context and arguments.
 */
#include "commands/policy.hpp"

#include "workspace/policy.hpp"

namespace pelko::commands {

lib::CommandResult default_policy(const lib::CommandContext&, const Json&) {
  return lib::resolve(workspace::to_json(workspace::default_policy_config()));
}

}  // namespace pelko::commands
