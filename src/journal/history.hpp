#pragma once
// The history screens' view of the journals: one entry per journal file, newest first.
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::journal {

// [{entries, meta, orderId, title, updatedAt}], newest journal file first. With a root only the records of
// sessions on that folder count, and journals without a "prompt" or "assistant" record among them are left out.
// A journal that cannot be read is listed with an "error" text (journal::failure_text) and no records (with a
// root it is left out, its folder unknown); a journal folder that cannot be listed fails with such a text.
Result<Json> history_list(const std::optional<std::string>& root);

// The start of the texts that say a journal or the journal folder could not be read.
inline constexpr std::string_view unreadable_history_text = "Không đọc được lịch sử";

}  // namespace pelko::journal
