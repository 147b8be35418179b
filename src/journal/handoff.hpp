#pragma once
// The handoff document: what a new agent needs to take over an order's unfinished work, as Vietnamese Markdown
// built from the local journals, and the same facts as the "pelko.handoff/v1" package.
#include <optional>
#include <string>
#include <vector>

#include "git/changes.hpp"
#include "support/json.hpp"

namespace pelko::journal {

struct Handoff {
  std::string markdown;
  Json package;
};

// Reads the journals of `order_ids` in order (each filtered to `root` when given) and writes the document.
// `changes` are the project's changes since the session began and `diff` its diff text; both may be empty.
// Never fails: an unreadable journal counts as empty.
Handoff build_handoff(const std::vector<std::string>& order_ids, const std::optional<std::string>& root,
                      const std::vector<git::FileChange>& changes, const std::string& diff);

// The same from records already read (the time of the build is taken now).
Handoff build_handoff_from(const std::vector<Json>& records, const std::vector<git::FileChange>& changes,
                           const std::string& diff);

// The Markdown for one order on one folder, without changes or diff: what a resumed session tells its agent.
std::string summary_for_order(const std::string& order_id, const std::string& root);

}  // namespace pelko::journal
