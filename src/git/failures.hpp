#pragma once
// The git failures the page words in its own language. Commit, pull and push run git with English messages, and a
// failure that is one of the known kinds goes to the page as "<CODE>|<git's own text>" (the page shows its sentence
// with git's text below); any other failure is git's text alone.
#include <optional>
#include <string>
#include <string_view>

namespace pelko::git {

// The codes, in the order the page's table lists them.
inline constexpr std::string_view no_identity_code = "GIT_NO_IDENTITY";
inline constexpr std::string_view nothing_to_commit_code = "GIT_NOTHING_TO_COMMIT";
inline constexpr std::string_view push_rejected_code = "GIT_PUSH_REJECTED";
inline constexpr std::string_view pull_conflict_code = "GIT_PULL_CONFLICT";
inline constexpr std::string_view pull_diverged_code = "GIT_PULL_DIVERGED";
inline constexpr std::string_view local_changes_code = "GIT_LOCAL_CHANGES";
inline constexpr std::string_view no_upstream_code = "GIT_NO_UPSTREAM";

// The code of a failure from git's English text, or nothing.
std::optional<std::string_view> failure_code(std::string_view git_text);

// Whether a text is one of the codes above.
bool failure_code_named(std::string_view text);

// "<CODE>|<text>" for a known failure, else the text as it is.
std::string coded_failure(std::string text);

// The author's name and email the page asks for when git knows none; both go into the repository's own
// configuration.
struct Identity {
  std::string name;
  std::string email;
};

// The identity trimmed, or nothing when either part is empty, too long, starts with "-" or holds a control
// character or "<", ">" (git refuses those in an identity).
std::optional<Identity> valid_identity(std::string_view name, std::string_view email);

}  // namespace pelko::git
