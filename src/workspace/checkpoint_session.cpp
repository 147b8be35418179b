#include "workspace/checkpoint_session.hpp"

#include "workspace/session.hpp"

namespace pelko::workspace {

std::optional<CheckpointView> checkpoint_view(const std::shared_ptr<BuyerSession>& session) {
  if (!session) return std::nullopt;
  CheckpointView view;
  view.store = session->checkpoints;
  view.baseline = session->baseline;
  view.order_id = session->order_id;
  view.root = session->root;
  // The session outlives every view taken while it was live (the view keeps a share of it).
  view.denied = [session](std::string_view rel) { return tools::matches_deny_globs(session->policy, rel); };
  return view;
}

}  // namespace pelko::workspace
