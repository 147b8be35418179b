#pragma once
// The history screens' view of the journals: one entry per journal file, newest first.
#include <optional>
#include <string>

#include "support/json.hpp"

namespace pelko::journal {

// [{entries, meta, orderId, title, updatedAt}], newest journal file first. With a root only the records of
// sessions on that folder count, and journals without a "prompt" or "assistant" record among them are left out.
Json history_list(const std::optional<std::string>& root);

}  // namespace pelko::journal
