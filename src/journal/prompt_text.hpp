#pragma once
// The user's own words within a prompt: the page may put a context block before the request.
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace pelko::journal {

// The prompt trimmed; when it starts with a context block ("Bối cảnh từ " or "Bối cảnh bổ sung"), the trimmed text
// after the first separator that leaves something ("\n---\nYêu cầu tiếp theo:\n", "\n---\nYêu cầu hiện tại:\n",
// "\n---\n", tried in that order).
std::string strip_context_prefix(std::string_view text);

// The first 120 characters of the first prompt that has a request of its own; empty when there is none.
std::string title_of(const std::vector<Json>& records);

}  // namespace pelko::journal
