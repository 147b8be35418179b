/*
 * Sorts git's English failure text into the known codes and checks an author identity before it is
 * written into git's configuration. failure_code walks kPatterns in order and returns the code of
 * the first phrase found anywhere in the text, and coded_failure puts that code and "|" in front
 * of the text. failure_code_named accepts each code in the table and also the nothing-to-commit
 * code, which has no phrase of its own. valid_identity checks each part through identity_part,
 * then adds the email's own rules.
 */
#include "git/failures.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "support/unicode.hpp"

namespace pelko::git {

namespace {

// One row of the table: a code and a fixed phrase of git's English text that marks it. Several
// rows share a code.
struct Pattern {
  std::string_view code;
  std::string_view text;
};

// First match wins: a pull that stopped on a conflict also names the merge it could not finish.
constexpr std::array kPatterns{
    Pattern{no_identity_code, "Author identity unknown"},
    Pattern{no_identity_code, "Committer identity unknown"},
    Pattern{no_identity_code, "Please tell me who you are"},
    Pattern{no_identity_code, "unable to auto-detect email address"},
    Pattern{no_identity_code, "empty ident name"},
    Pattern{no_identity_code, "auto-detection is disabled"},
    Pattern{pull_conflict_code, "CONFLICT ("},
    Pattern{pull_conflict_code, "Automatic merge failed"},
    Pattern{pull_conflict_code, "Resolve all conflicts manually"},
    Pattern{local_changes_code, "Your local changes to the following files would be overwritten"},
    Pattern{local_changes_code, "untracked working tree files would be overwritten"},
    Pattern{pull_diverged_code, "Need to specify how to reconcile divergent branches"},
    Pattern{pull_diverged_code, "Not possible to fast-forward"},
    Pattern{no_upstream_code, "There is no tracking information for the current branch"},
    Pattern{no_upstream_code, "has no upstream branch"},
    Pattern{push_rejected_code, "Updates were rejected"},
    Pattern{push_rejected_code, "! [rejected]"},
};

// Bytes below 0x20 and DEL fail, and so do the angle brackets git puts around an email. Bytes from
// 0x80 up pass, so UTF-8 names are kept.
bool plain_character(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '<' && c != '>'; }

// The limit counts bytes after trimming, so "  Ann  " is checked as 3 bytes.
std::optional<std::string> identity_part(std::string_view text, std::size_t limit) {
  const std::string_view t = unicode::trim(text);
  if (t.empty() || t.size() > limit || t.front() == '-') return std::nullopt;
  if (!std::all_of(t.begin(), t.end(), [](char c) { return plain_character(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::string(t);
}

}  // namespace

// The search is a case-sensitive substring match. When a text holds phrases of two codes, the
// earlier row wins: "CONFLICT (content)" together with "Updates were rejected" gives the pull
// conflict code.
std::optional<std::string_view> failure_code(std::string_view git_text) {
  for (const auto& p : kPatterns) {
    if (git_text.find(p.text) != std::string_view::npos) return p.code;
  }
  return std::nullopt;
}

bool failure_code_named(std::string_view text) {
  return std::any_of(kPatterns.begin(), kPatterns.end(), [&](const Pattern& p) { return p.code == text; }) ||
         text == nothing_to_commit_code;
}

// Example: a text holding "! [rejected]" becomes "GIT_PUSH_REJECTED|" followed by the whole text.
std::string coded_failure(std::string text) {
  const auto code = failure_code(text);
  if (!code) return text;
  return std::string(*code) + "|" + text;
}

std::optional<Identity> valid_identity(std::string_view name, std::string_view email) {
  auto n = identity_part(name, 200);
  auto e = identity_part(email, 254);
  if (!n || !e) return std::nullopt;
  if (e->find('@') == std::string::npos || e->find(' ') != std::string::npos) return std::nullopt;
  return Identity{std::move(*n), std::move(*e)};
}

}  // namespace pelko::git
