#pragma once
// What the checkpoint commands and the handoff read of the live buyer session.
#include <memory>
#include <optional>
#include <string>

#include "workspace/checkpoint.hpp"

namespace pelko::workspace {

class BuyerSession;

struct CheckpointView {
  checkpoint::CheckpointStore store;
  std::string baseline;  // the session's first checkpoint; empty when none could be made
  std::string order_id;
  std::string root;               // the folder as the page named it
  checkpoint::DenyFilter denied;  // the session policy's deny list, kept out of diffs
};

// The view of a session held in the buyer_session slot; nothing for an empty slot.
std::optional<CheckpointView> checkpoint_view(const std::shared_ptr<BuyerSession>& session);

// The answer of a buyer command when no session is live.
inline constexpr std::string_view kNoSession = "Chưa có phiên làm việc.";

}  // namespace pelko::workspace
