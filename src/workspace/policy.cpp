#include "workspace/policy.hpp"

#include <langinfo.h>
#include <locale.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "files/path_guard.hpp"
#include "platform/file_io.hpp"
#include "support/log.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"
#include "workspace/git_rules.hpp"
#include "workspace/shell_words.hpp"

namespace fs = std::filesystem;

namespace pelko::workspace {

using files::rel_display;
using files::resolve_in_root;
namespace {

const std::array<const char*, 22> kDefaultDenyGlobs = {"**/.env",
                                                       "**/.env.*",
                                                       "**/*.pem",
                                                       "**/*.key",
                                                       "**/*.pfx",
                                                       "**/*.p12",
                                                       "**/*.jks",
                                                       "**/id_rsa*",
                                                       "**/id_ed25519*",
                                                       "**/id_ecdsa*",
                                                       "**/*.kdbx",
                                                       "**/.git/config",
                                                       "**/.git-credentials",
                                                       "**/.npmrc",
                                                       "**/.pypirc",
                                                       "**/.netrc",
                                                       "**/secrets/**",
                                                       "**/.aws/**",
                                                       "**/.ssh/**",
                                                       "**/appsettings.*.local.json",
                                                       "**/*.sqlite",
                                                       "**/credentials*.json"};

// The refusal quotes the pattern as written here. The first eighteen come from the Windows build and are kept
// as they are; the rest are their counterparts on Linux (disks, power, accounts, scheduled jobs).
const std::array<const char*, 23> kDangerousCommands = {
    R"((?i)\bformat(\.com)?\s+[a-z]:)",
    R"((?i)\brm\s+(-[a-z]*r[a-z]*f|-[a-z]*f[a-z]*r)\s+(/|~|\$home|[a-z]:))",
    R"((?i)\b(del|erase)\s+.*\s/s\b.*[a-z]:\\)",
    R"((?i)\b(rd|rmdir)\s+/s\b.*[a-z]:\\\s*$)",
    R"((?i)\breg(\.exe)?\s+(add|delete|import)\b)",
    R"((?i)\b(shutdown|bcdedit|diskpart|cipher\s+/w|vssadmin|wevtutil\s+cl)\b)",
    R"((?i)\bnet\s+(user|localgroup)\b)",
    R"((?i)\bschtasks\b.*\s/create\b)",
    R"((?i)\b(iex|invoke-expression)\b)",
    R"((?i)-enc(odedcommand)?\s)",
    R"((?i)(curl|wget|iwr|invoke-webrequest|irm|invoke-restmethod)\b.*\|\s*(sh|bash|iex|powershell|pwsh|cmd))",
    R"((?i)\bgit\s+push\b.*(--force|-f\b))",
    R"((?i)\bgit\s+remote\s+(set-url|add)\b)",
    R"((?i)\bgit\s+config\b.*credential)",
    R"((?i)\bset-executionpolicy\b)",
    R"((?i)\bremove-item\b.*-recurse.*\s[a-z]:\\\s*$)",
    R"((?i)\b(certutil)\b.*-(urlcache|decode))",
    R"((?i)\b(Add-MpPreference|Set-MpPreference)\b)",
    R"((?i)\b(mkfs(\.[a-z0-9]+)?|wipefs)\b)",
    R"((?i)\bdd\b.*\bof=/dev/)",
    R"((?i)\b(reboot|poweroff|halt)\b)",
    R"((?i)(^|[\s;&|])(sudo\s+)?(useradd|usermod|userdel|passwd|chpasswd|gpasswd|groupadd|groupmod|groupdel)(\s|$))",
    R"((?i)\bcrontab\b(\s+-u\s+\S+)?\s+(-[eri]\b|-(\s|$)|[^-\s]))"};

const std::array<const char*, 7> kSecretWords = {".env", "id_rsa", "id_ed25519", ".pem", ".ssh", ".aws", "credential"};

const std::array<const char*, 52> kSafeCommands = {"npm test",
                                                   "npm run test",
                                                   "npm run lint",
                                                   "npm run build",
                                                   "npm run typecheck",
                                                   "npm ls",
                                                   "pnpm test",
                                                   "pnpm run test",
                                                   "pnpm lint",
                                                   "pnpm build",
                                                   "pnpm typecheck",
                                                   "yarn test",
                                                   "yarn lint",
                                                   "yarn build",
                                                   "npx tsc --noemit",
                                                   "tsc --noemit",
                                                   "dotnet build",
                                                   "dotnet test",
                                                   "dotnet --info",
                                                   "cargo build",
                                                   "cargo test",
                                                   "cargo check",
                                                   "cargo clippy",
                                                   "cargo fmt --check",
                                                   "go build",
                                                   "go test",
                                                   "go vet",
                                                   "pytest",
                                                   "python -m pytest",
                                                   "python -m unittest",
                                                   "mvn test",
                                                   "gradle test",
                                                   "./gradlew test",
                                                   "git status",
                                                   "git diff",
                                                   "git log",
                                                   "git show",
                                                   "git branch",
                                                   "ls",
                                                   "dir",
                                                   "pwd",
                                                   "echo",
                                                   "node --version",
                                                   "npm --version",
                                                   "dotnet --version",
                                                   "python --version",
                                                   "get-childitem",
                                                   "get-content",
                                                   "cat",
                                                   "type",
                                                   "where",
                                                   "which"};

constexpr std::size_t kMaxCommandBytes = 8000;

template <class T, std::size_t N>
Result<T> parse_named(const Json& value, const std::array<const char*, N>& names, const char* what) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return Error(std::string("expected ") + what);
  }
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<T>(i);
  return Error(std::string("unknown ") + what + " \"" + name + "\"");
}

constexpr std::array<const char*, 3> kModeNames = {"Ask", "SafeAuto", "Auto"};
constexpr std::array<const char*, 3> kChoiceNames = {"Allow", "AllowAlways", "Deny"};

}  // namespace

std::string_view to_string(ApprovalMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }
std::string_view to_string(ApprovalChoice choice) { return kChoiceNames[static_cast<std::size_t>(choice)]; }

Result<ApprovalMode> parse_approval_mode(const Json& value) {
  return parse_named<ApprovalMode>(value, kModeNames, "approval mode");
}
Result<ApprovalChoice> parse_approval_choice(const Json& value) {
  return parse_named<ApprovalChoice>(value, kChoiceNames, "approval choice");
}

Result<PolicyConfig> parse_policy_config(const Json& value) {
  if (!value.is_object()) return Error("policy must be an object");
  PolicyConfig config;
  const Json* mode = json::find(value, "approvalMode");
  if (!mode) return Error("missing field `approvalMode`");
  PELKO_TRY_CONTEXT(auto parsed_mode, parse_approval_mode(*mode), "approvalMode");
  config.approval_mode = parsed_mode;
  const Json* globs = json::find(value, "denyGlobs");
  if (!globs) return Error("missing field `denyGlobs`");
  if (!globs->is_array()) return Error("denyGlobs must be a list of texts");
  for (const auto& g : *globs) {
    if (!g.is_string()) return Error("denyGlobs must be a list of texts");
    config.deny_globs.push_back(g.get<std::string>());
  }
  const Json* max = json::find(value, "maxReadBytes");
  if (!max) return Error("missing field `maxReadBytes`");
  if (max->is_number_unsigned()) config.max_read_bytes = max->get<std::uint64_t>();
  else if (max->is_number_integer() && max->get<std::int64_t>() >= 0)
    config.max_read_bytes = static_cast<std::uint64_t>(max->get<std::int64_t>());
  else return Error("maxReadBytes must be an unsigned integer");
  return config;
}

OrderedJson to_json(const PolicyConfig& config) {
  OrderedJson out = OrderedJson::object();
  out["approvalMode"] = std::string(to_string(config.approval_mode));
  out["denyGlobs"] = config.deny_globs;
  out["maxReadBytes"] = config.max_read_bytes;
  return out;
}

PolicyConfig default_policy_config() {
  PolicyConfig config;
  config.approval_mode = ApprovalMode::Ask;
  config.deny_globs.assign(kDefaultDenyGlobs.begin(), kDefaultDenyGlobs.end());
  config.max_read_bytes = 262144;
  return config;
}

WorkspacePolicy::WorkspacePolicy(PolicyConfig config)
    : config_(std::move(config)), approval_mode_(config_.approval_mode) {
  std::vector<std::string> lowered;
  for (const auto& g : config_.deny_globs) lowered.push_back(unicode::lower(g));
  std::vector<std::string> rejected;
  deny_matcher_ = walk::GlobSet::build(lowered, &rejected);
  for (const auto& g : lowered) deny_literal_prefixes_.push_back(g.substr(0, g.find_first_of("*?[{}")));
  for (const auto& g : rejected) log::get("workspace").warn("deny glob \"{}\" does not compile; it is left out", g);
}

// The same list for every policy: compiled once, when a command is first judged (a session that never runs one, or
// a process that only searches, never compiles it).
const std::vector<DangerousPattern>& WorkspacePolicy::dangerous_commands() const {
  static const std::vector<DangerousPattern> compiled = [] {
    std::vector<DangerousPattern> out;
    RE2::Options opts;
    opts.set_log_errors(false);
    for (const char* p : kDangerousCommands) {
      auto re = std::make_shared<const RE2>(p, opts);
      if (re->ok()) out.push_back({p, std::move(re)});
    }
    return out;
  }();
  return compiled;
}

ApprovalMode WorkspacePolicy::approval_mode() const {
  std::shared_lock lock(mode_lock_);
  return approval_mode_;
}

void WorkspacePolicy::set_approval_mode(ApprovalMode mode) {
  std::unique_lock lock(mode_lock_);
  approval_mode_ = mode;
}

namespace tools {
namespace {

const char* const kWriteRefused = "DENIED_BY_POLICY: writing this path is not allowed";

bool inside_git(std::string_view lower_rel) {
  std::size_t start = 0;
  while (start <= lower_rel.size()) {
    auto end = lower_rel.find('/', start);
    if (end == std::string_view::npos) end = lower_rel.size();
    if (lower_rel.substr(start, end - start) == ".git") return true;
    start = end + 1;
  }
  return false;
}

// Whether `value`, read as a path from the working folder, names an existing entry that leads out of the project
// or to a denied file (followed through every link, as bash would). A name that is not there leads nowhere.
bool leads_elsewhere(const WorkspacePolicy& policy, const CommandPlace& place, std::string_view value) {
  if (!platform::entry_exists((place.cwd / std::string(value)).native())) return false;
  const std::string folder = rel_display(place.root, place.cwd);
  const std::string input = folder.empty() ? std::string(value) : folder + "/" + std::string(value);
  auto resolved = resolve_in_root(place.root, input, true);
  if (!resolved) return true;
  const std::string rel = rel_display(place.root, *resolved);
  return inside_git(unicode::lower(rel)) || matches_deny_globs(policy, rel);
}

// A word, as the program receives it, that could name something outside the working folder or a denied file.
bool leaves_folder(const WorkspacePolicy& policy, std::string_view word, const CommandPlace* place) {
  // An option-like word is still a name to a program after "--", or to one that takes no options.
  if (word.starts_with('-') && (matches_deny_globs(policy, word) || (place && leads_elsewhere(policy, *place, word))))
    return true;
  // A short option may carry its argument attached (`-o/tmp/x`, `-vo../x`): after each option letter, the rest of
  // the word is judged as the path it may be. A cluster too long to be options is not judged at all.
  if (word.size() > 2 && word[0] == '-' && word[1] != '-' && word.find('=') == std::string_view::npos) {
    constexpr std::size_t kMaxCluster = 64;
    for (std::size_t k = 2; k < word.size() && std::isalnum(static_cast<unsigned char>(word[k - 1])); ++k) {
      if (k > kMaxCluster) return true;
      if (leaves_folder(policy, word.substr(k), place)) return true;
    }
    return false;
  }
  std::string_view value = word;
  if (auto eq = word.find('='); eq != std::string_view::npos && word.starts_with('-')) value = word.substr(eq + 1);
  if (value.starts_with('/') || value.starts_with('~')) return true;
  std::size_t start = 0;
  while (start <= value.size()) {
    auto end = value.find('/', start);
    if (end == std::string_view::npos) end = value.size();
    auto comp = value.substr(start, end - start);
    // git's own store (objects, index, logs) holds every version of every tracked file, denied ones included.
    if (comp == ".." || comp == ".git") return true;
    start = end + 1;
  }
  if (value.starts_with('-') || value.empty()) return false;
  return matches_deny_globs(policy, value) || (place && leads_elsewhere(policy, *place, value));
}

// The safe commands as words, lower-cased: a command is listed when its first words, lower-cased, are these.
const std::vector<std::vector<std::string>>& safe_command_words() {
  static const std::vector<std::vector<std::string>> listed = [] {
    std::vector<std::vector<std::string>> out;
    for (std::string_view safe : kSafeCommands) {
      auto& words = out.emplace_back();
      for (std::size_t start = 0; start <= safe.size();) {
        auto end = std::min(safe.find(' ', start), safe.size());
        words.emplace_back(safe.substr(start, end - start));
        start = end + 1;
      }
    }
    return out;
  }();
  return listed;
}

bool is_listed(const shell::SimpleCommand& command) {
  return std::any_of(safe_command_words().begin(), safe_command_words().end(), [&](const auto& words) {
    if (command.size() < words.size()) return false;
    for (std::size_t i = 0; i < words.size(); ++i)
      if (unicode::lower(command[i].text) != words[i]) return false;
    return true;
  });
}

// `ls` and `dir`: whether the options follow links while listing (-L: the listing walks on outside the project
// wherever a link inside leads), or list ".git" folders' contents (-R with -a or -A: git's store, whose object
// names open every version of every file to `git show`). Long options may be shortened to any unique start.
std::optional<std::string> listing_reason(const std::vector<std::string>& w) {
  auto shortens = [](std::string_view a, std::string_view full) { return a.size() > 3 && full.starts_with(a); };
  bool recursive = false, hidden = false;
  for (std::size_t i = 1; i < w.size(); ++i) {
    std::string_view a = w[i];
    if (a == "--") break;
    if (a.starts_with("--")) {
      const std::string_view name = a.substr(0, a.find('='));
      if (shortens(name, "--dereference")) return std::string("lệnh liệt kê đi theo liên kết, có thể ra ngoài dự án");
      recursive = recursive || shortens(name, "--recursive");
      hidden = hidden || shortens(name, "--all") || shortens(name, "--almost-all");
    } else if (a.size() > 1 && a[0] == '-') {
      for (std::size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        if (c == 'L') return std::string("lệnh liệt kê đi theo liên kết, có thể ra ngoài dự án");
        recursive = recursive || c == 'R';
        hidden = hidden || c == 'a' || c == 'A';
        if (c == 'I' || c == 'T' || c == 'w') {
          if (k + 1 == a.size()) ++i;  // the option's value is the next word
          break;
        }
      }
    }
  }
  if (recursive && hidden) return std::string("lệnh liệt kê cả mục ẩn trong mọi thư mục con, kể cả kho .git của git");
  return std::nullopt;
}

// Why a command is not safe without asking (an empty text when nothing more precise than "not on the list, or not
// in a form known to be safe" is said), or nothing when it is safe. Judged word by word as bash will hand them to the
// program. A pattern is never safe: what it reaches (a denied file, a link out of the project) is known only once
// bash has expanded it. `git` gathers what the git commands reach, for the repository check once the whole line is
// judged.
std::optional<std::string> unsafe_reason(const WorkspacePolicy& policy, const shell::SimpleCommand& command,
                                         const CommandPlace* place, GitUse& git) {
  if (!is_listed(command)) return std::string();
  if (std::any_of(command.begin(), command.end(), [](const shell::Word& w) { return w.glob; })) return std::string();
  std::vector<std::string> w;
  for (const auto& word : command) w.push_back(word.text);
  const std::string program = unicode::lower(w[0]);
  if (program == "git") {
    if (auto why = read_git_command(w, place, git)) return why;
  }
  if (program == "ls" || program == "dir") {
    if (auto why = listing_reason(w)) return why;
  }
  for (std::size_t i = 1; i < w.size(); ++i)
    if (leaves_folder(policy, w[i], place)) return std::string();
  return std::nullopt;
}

}  // namespace

ApprovalMode approval_mode(const WorkspacePolicy& policy) { return policy.approval_mode(); }

bool matches_deny_globs(const WorkspacePolicy& policy, std::string_view rel) {
  std::string lower = unicode::lower(rel);
  if (policy.deny_matcher().matches(lower)) return true;
  return policy.deny_matcher().matches("x/" + lower);
}

namespace {
bool one_begins_the_other(std::string_view a, std::string_view b) { return a.starts_with(b) || b.starts_with(a); }

// Lower-cases `text` onto the end of `out` as unicode::lower would: cutting a path at a "/" changes nothing, since
// no case mapping looks across one.
void append_lower(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) {
      out += unicode::lower(text);
      return;
    }
  }
  const auto from = out.size();
  out += text;
  for (auto i = from; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}
}  // namespace

FolderDenial::FolderDenial(const WorkspacePolicy& policy, std::string_view folder) : policy_(&policy), lowered_("x/") {
  append_lower(lowered_, folder);
  const std::string_view plain = std::string_view(lowered_).substr(2);
  none_below_ = std::none_of(policy.deny_literal_prefixes().begin(), policy.deny_literal_prefixes().end(),
                             [&](const std::string& prefix) {
                               return one_begins_the_other(prefix, plain) || one_begins_the_other(prefix, lowered_);
                             });
}

bool FolderDenial::denies(std::string_view name) const {
  if (none_below_) return false;
  thread_local std::string path;
  path.assign(lowered_);
  append_lower(path, name);
  const auto& matcher = policy_->deny_matcher();
  return matcher.matches(std::string_view(path).substr(2)) || matcher.matches(path);
}

bool write_allowed(const WorkspacePolicy& policy, std::string_view rel) {
  if (rel.empty()) return false;
  if (inside_git(unicode::lower(rel))) return false;
  if (matches_deny_globs(policy, rel)) return false;
  // A folder glob ("**/secrets/**") covers the folder's contents; the folder itself must not be moved or removed
  // out from under it either. The probe name is one no glob written for real files would name.
  return !matches_deny_globs(policy, std::string(rel) + "/\x01");
}

Result<fs::path, ToolOutcome> check_write_path(const fs::path& root, const WorkspacePolicy& policy,
                                               std::string_view path, bool must_exist) {
  auto resolved = resolve_in_root(root, path, must_exist);
  if (!resolved) return tool_error(resolved.error().text());
  if (!write_allowed(policy, rel_display(root, *resolved))) return tool_error(kWriteRefused);
  return std::move(resolved).value();
}

CommandVerdict classify_command(const WorkspacePolicy& policy, std::string_view command, const CommandPlace* place) {
  std::string_view trimmed = unicode::trim(command);
  if (trimmed.empty() || trimmed.size() > kMaxCommandBytes) return CommandVerdict::denied("lệnh rỗng hoặc quá dài");
  // bash runs only what comes before a NUL, so nothing after one could be judged or shown truthfully.
  if (trimmed.find('\0') != std::string_view::npos) return CommandVerdict::denied("lệnh chứa ký tự NUL");
  for (const auto& p : policy.dangerous_commands()) {
    if (RE2::PartialMatch(re2::StringPiece(trimmed.data(), trimmed.size()), *p.re))
      return CommandVerdict::denied("lệnh nằm trong danh sách cấm (" + p.text + ")");
  }
  std::string lower = unicode::lower(trimmed);
  for (const char* word : kSecretWords)
    if (lower.find(word) != std::string::npos) return CommandVerdict::needs_approval();
  switch (policy.approval_mode()) {
    case ApprovalMode::Ask:
      return CommandVerdict::needs_approval();
    case ApprovalMode::Auto:
      return CommandVerdict::allowed();
    case ApprovalMode::SafeAuto:
      break;
  }
  // The line as bash will read it, untrimmed (a carriage return at its end is part of the last word to bash).
  // Expansions, substitutions, redirections, subshells and function definitions are never "safe": the reader
  // leaves such a line unread.
  if (std::any_of(command.begin(), command.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    if (auto why = child_locale_reason(); !why.empty()) return CommandVerdict::needs_approval(std::move(why));
  }
  const auto commands = shell::read_commands(command);
  if (!commands) return CommandVerdict::needs_approval();
  GitUse git;
  for (const auto& c : *commands)
    if (auto why = unsafe_reason(policy, c, place, git)) return CommandVerdict::needs_approval(std::move(*why));
  if (git.reach != GitReach::None) {
    if (auto why = git_repository_reason(policy, place, git)) return CommandVerdict::needs_approval(std::move(*why));
  }
  CommandVerdict verdict = CommandVerdict::allowed();
  verdict.judged = true;
  return verdict;
}

std::string child_locale_reason() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  if (!name) return {};
  locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (!locale) return {};
  const std::string codeset = nl_langinfo_l(CODESET, locale);
  const locale_t before = uselocale(locale);
  const std::size_t longest = MB_CUR_MAX;
  uselocale(before);
  freelocale(locale);
  if (longest <= 1 || codeset == "UTF-8") return {};
  return "bash của lệnh đọc dòng theo bảng mã " + codeset +
         ", không phải UTF-8: dòng có ký tự ngoài ASCII có thể được đọc khác đi";
}

}  // namespace tools
}  // namespace pelko::workspace
