#pragma once
// The buyer's per-session policy: the approval mode for shell commands, the deny globs of files that hold secrets,
// and the cap on what one read returns. `PolicyConfig` is what the page sends and `default_policy` answers;
// `WorkspacePolicy` is its compiled form that a session keeps; the decisions made from it are in namespace
// workspace::tools (matches_deny_globs, check_write_path, classify_command).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "walk/glob.hpp"
#include "workspace/tools/outcome.hpp"

namespace re2 {
class RE2;
}

namespace pelko::workspace {

enum class ApprovalMode { Ask, SafeAuto, Auto };
enum class ApprovalChoice { Allow, AllowAlways, Deny };

std::string_view to_string(ApprovalMode mode);
std::string_view to_string(ApprovalChoice choice);
// Exactly "Ask", "SafeAuto" or "Auto" (or a one-key object of such a name whose value is null).
Result<ApprovalMode> parse_approval_mode(const Json& value);
Result<ApprovalChoice> parse_approval_choice(const Json& value);

struct PolicyConfig {
  ApprovalMode approval_mode = ApprovalMode::Ask;
  std::vector<std::string> deny_globs;
  std::uint64_t max_read_bytes = 0;
};

// All three keys are required with their types; other keys are ignored.
Result<PolicyConfig> parse_policy_config(const Json& value);
// {"approvalMode", "denyGlobs", "maxReadBytes"} in that order.
OrderedJson to_json(const PolicyConfig& config);
// Ask, the 22 default deny globs, 262144 bytes.
PolicyConfig default_policy_config();

struct CommandVerdict {
  enum class Kind { Allowed, NeedsApproval, Denied };
  Kind kind = Kind::NeedsApproval;
  // For Denied; for NeedsApproval, why the question is asked when a precise cause is known (empty otherwise).
  std::string reason;
  // Allowed because SafeAuto read the line and found it safe (not because the mode is Auto): the line must run as
  // it was read, its git in the check's environment.
  bool judged = false;
  static CommandVerdict allowed() { return {Kind::Allowed, {}}; }
  static CommandVerdict needs_approval(std::string why = {}) { return {Kind::NeedsApproval, std::move(why)}; }
  static CommandVerdict denied(std::string why) { return {Kind::Denied, std::move(why)}; }
};

struct DangerousPattern {
  std::string text;  // as listed; quoted in the refusal
  std::shared_ptr<const re2::RE2> re;
};

// The compiled policy. Built once per session; only the approval mode changes afterwards.
class WorkspacePolicy {
 public:
  explicit WorkspacePolicy(PolicyConfig config);

  const PolicyConfig& config() const { return config_; }
  ApprovalMode approval_mode() const;
  void set_approval_mode(ApprovalMode mode);
  const walk::GlobSet& deny_matcher() const { return deny_matcher_; }
  // Each lower-cased deny glob's text before its first wildcard: a path that does not begin with it never matches.
  const std::vector<std::string>& deny_literal_prefixes() const { return deny_literal_prefixes_; }
  std::uint64_t max_read_bytes() const { return config_.max_read_bytes; }
  const std::vector<DangerousPattern>& dangerous_commands() const;

 private:
  PolicyConfig config_;
  mutable std::shared_mutex mode_lock_;
  ApprovalMode approval_mode_;
  walk::GlobSet deny_matcher_;
  std::vector<std::string> deny_literal_prefixes_;
};

namespace tools {

ApprovalMode approval_mode(const WorkspacePolicy& policy);

// True when the relative path (or "x/" before it) matches a deny glob; both sides lower-cased.
bool matches_deny_globs(const WorkspacePolicy& policy, std::string_view rel);

// matches_deny_globs for the files of one folder, with the folder's part of the work done once: `denies(name)`
// answers exactly as matches_deny_globs(policy, folder + name) does. A folder below which no glob can match
// answers at once.
class FolderDenial {
 public:
  // `folder`: the folder's relative path as shown ("" for the root, else ending in "/").
  FolderDenial(const WorkspacePolicy& policy, std::string_view folder);
  bool denies(std::string_view name) const;

 private:
  const WorkspacePolicy* policy_;
  std::string lowered_;  // "x/" and the lower-cased folder
  bool none_below_ = false;
};

// The gate of every tool that changes the disk: the path guard's refusals, then "DENIED_BY_POLICY: writing this
// path is not allowed" for the root itself, anything inside a ".git" (or a ".git" entry itself), a denied path,
// and a folder whose contents a folder glob denies (so it cannot be moved away from the glob's reach).
Result<std::filesystem::path, ToolOutcome> check_write_path(const std::filesystem::path& root,
                                                            const WorkspacePolicy& policy, std::string_view path,
                                                            bool must_exist);
// The same tests for a relative path already resolved (the policy part alone).
bool write_allowed(const WorkspacePolicy& policy, std::string_view rel);

// Where a command would run: the project root and the working folder inside it.
struct CommandPlace {
  std::filesystem::path root;
  std::filesystem::path cwd;
};

// SafeAuto judges the simple commands and words bash will read from the line (workspace/shell_words.hpp); a line
// whose reading needs bash itself is not safe without asking, nor is a line with bytes beyond ASCII when the
// command's shell reads another multibyte encoding than UTF-8 (`child_locale_reason`). With a place, it also judges
// each word that names an existing path by where that path leads, as the file tools do: a link out of the project,
// into a ".git" folder, or to a denied file, is not safe without asking. Listed commands are safe only in forms that
// neither write nor follow links while listing. A git command is safe only in forms its rules know and with a place
// whose repository passes their check (workspace/git_rules.hpp); the check runs git (blocking).
CommandVerdict classify_command(const WorkspacePolicy& policy, std::string_view command,
                                const CommandPlace* place = nullptr);

// Why a line holding bytes beyond ASCII is not read here as the command's shell will read it: the locale the
// command inherits (LC_ALL, else LC_CTYPE, else LANG, found through LOCPATH as the C library finds it) encodes
// characters in several bytes, not as UTF-8, and its later bytes may be ASCII quotes, backslashes or separators.
// Empty when the locale is UTF-8, one byte per character, or not installed (bash then reads bytes).
std::string child_locale_reason();

}  // namespace tools
}  // namespace pelko::workspace
