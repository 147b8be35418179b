#include "workspace/checkpoint_session.hpp"

namespace pelko::workspace {

// The buyer session module connects its fields here (store, baseline, order id, root); until a session type
// exists the slot is always empty.
std::optional<CheckpointView> checkpoint_view(const std::shared_ptr<BuyerSession>& session) {
  if (!session) return std::nullopt;
  return std::nullopt;
}

}  // namespace pelko::workspace
