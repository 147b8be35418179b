#include "workspace/git_rules.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <span>
#include <string_view>

#include "platform/file_io.hpp"
#include "platform/run_blocking.hpp"
#include "support/unicode.hpp"

namespace pelko::workspace::tools {
namespace {

// How an option of the lists below is written: the whole word; a name and "=" and a value; a short option with its
// value glued to it ("-U5", "-Sneedle"), never in the next word.
enum class Form { Word, Valued, Glued };

struct Option {
  std::string_view text;  // the word, or what a valued or glued one begins with ("--format=", "-U")
  Form form = Form::Word;
  GitReach reach = GitReach::Names;  // what it makes the command print
};

constexpr GitReach C = GitReach::Content;
constexpr GitReach N = GitReach::Names;

// What `diff`, `show` and `log -p` print of changes and how: formats, limits and the choice of algorithm. Every one
// prints content or file names.
constexpr Option kDiffOptions[] = {
    {"-p", Form::Word, C},
    {"-u", Form::Word, C},
    {"--patch", Form::Word, C},
    {"-s", Form::Word, C},
    {"--no-patch", Form::Word, C},
    {"--raw", Form::Word, C},
    {"--patch-with-raw", Form::Word, C},
    {"--patch-with-stat", Form::Word, C},
    {"--stat", Form::Word, C},
    {"--stat=", Form::Valued, C},
    {"--stat-width=", Form::Valued, C},
    {"--stat-name-width=", Form::Valued, C},
    {"--stat-count=", Form::Valued, C},
    {"--numstat", Form::Word, C},
    {"--shortstat", Form::Word, C},
    {"--dirstat", Form::Word, C},
    {"--dirstat=", Form::Valued, C},
    {"--cumulative", Form::Word, C},
    {"--summary", Form::Word, C},
    {"--compact-summary", Form::Word, C},
    {"--name-only", Form::Word, C},
    {"--name-status", Form::Word, C},
    {"-U", Form::Glued, C},
    {"--unified=", Form::Valued, C},
    {"-W", Form::Word, C},
    {"--function-context", Form::Word, C},
    {"--minimal", Form::Word, C},
    {"--patience", Form::Word, C},
    {"--histogram", Form::Word, C},
    {"--diff-algorithm=", Form::Valued, C},
    {"--indent-heuristic", Form::Word, C},
    {"--no-indent-heuristic", Form::Word, C},
    {"-w", Form::Word, C},
    {"--ignore-all-space", Form::Word, C},
    {"-b", Form::Word, C},
    {"--ignore-space-change", Form::Word, C},
    {"--ignore-space-at-eol", Form::Word, C},
    {"--ignore-blank-lines", Form::Word, C},
    {"--ignore-cr-at-eol", Form::Word, C},
    {"--color", Form::Word, C},
    {"--color=", Form::Valued, C},
    {"--no-color", Form::Word, C},
    {"--color-moved", Form::Word, C},
    {"--color-moved=", Form::Valued, C},
    {"--no-color-moved", Form::Word, C},
    {"--color-words", Form::Word, C},
    {"--color-words=", Form::Valued, C},
    {"--word-diff", Form::Word, C},
    {"--word-diff=", Form::Valued, C},
    {"--word-diff-regex=", Form::Valued, C},
    {"--no-renames", Form::Word, C},
    {"--find-renames", Form::Word, C},
    {"--find-renames=", Form::Valued, C},
    {"-M", Form::Glued, C},
    {"--find-copies", Form::Word, C},
    {"--find-copies=", Form::Valued, C},
    {"--find-copies-harder", Form::Word, C},
    {"-C", Form::Glued, C},
    {"-B", Form::Glued, C},
    {"--break-rewrites", Form::Word, C},
    {"--irreversible-delete", Form::Word, C},
    {"-D", Form::Word, C},
    {"--diff-filter=", Form::Valued, C},
    {"-S", Form::Glued, C},
    {"-G", Form::Glued, C},
    {"--pickaxe-all", Form::Word, C},
    {"--pickaxe-regex", Form::Word, C},
    {"-R", Form::Word, C},
    {"--relative", Form::Word, C},
    {"--relative=", Form::Valued, C},
    {"--no-relative", Form::Word, C},
    {"-a", Form::Word, C},
    {"--text", Form::Word, C},
    {"--binary", Form::Word, C},
    {"--full-index", Form::Word, C},
    {"--abbrev", Form::Word, C},
    {"--abbrev=", Form::Valued, C},
    {"--no-prefix", Form::Word, C},
    {"--src-prefix=", Form::Valued, C},
    {"--dst-prefix=", Form::Valued, C},
    {"--line-prefix=", Form::Valued, C},
    {"-z", Form::Word, C},
    {"--exit-code", Form::Word, C},
    {"--quiet", Form::Word, C},
    {"--check", Form::Word, C},
    {"--no-ext-diff", Form::Word, C},
    {"--no-textconv", Form::Word, C},
};

// What only `git diff` compares.
constexpr Option kDiffOnlyOptions[] = {
    {"--cached", Form::Word, C},
    {"--staged", Form::Word, C},
    {"--merge-base", Form::Word, C},
};

// How `log` and `show` lay out each commit's line: never a file's content, its changes or its name.
constexpr Option kCommitFormatOptions[] = {
    {"--oneline", Form::Word, N},
    {"--pretty", Form::Word, N},
    {"--pretty=", Form::Valued, N},
    {"--format=", Form::Valued, N},
    {"--abbrev-commit", Form::Word, N},
    {"--no-abbrev-commit", Form::Word, N},
    {"--decorate", Form::Word, N},
    {"--decorate=", Form::Valued, N},
    {"--no-decorate", Form::Word, N},
    {"--date=", Form::Valued, N},
    {"--relative-date", Form::Word, N},
    {"--no-notes", Form::Word, N},
    {"--expand-tabs", Form::Word, N},
    {"--no-expand-tabs", Form::Word, N},
    {"--parents", Form::Word, N},
    {"--children", Form::Word, N},
    {"--left-right", Form::Word, N},
    {"--graph", Form::Word, N},
    {"--no-color", Form::Word, N},
    {"--color", Form::Word, N},
    {"--color=", Form::Valued, N},
    {"--abbrev=", Form::Valued, N},
    {"--diff-merges=", Form::Valued, C},
    {"-m", Form::Word, C},
    {"-c", Form::Word, C},
    {"--cc", Form::Word, C},
};

// Which commits `log` walks, all of them within what the repository check walks (every ref and reflog), and in
// which order.
constexpr Option kWalkOptions[] = {
    {"--all", Form::Word, N},
    {"--branches", Form::Word, N},
    {"--tags", Form::Word, N},
    {"--remotes", Form::Word, N},
    {"--reflog", Form::Word, N},
    {"-g", Form::Word, N},
    {"--walk-reflogs", Form::Word, N},
    {"--not", Form::Word, N},
    {"--reverse", Form::Word, N},
    {"--no-merges", Form::Word, N},
    {"--merges", Form::Word, N},
    {"--first-parent", Form::Word, N},
    {"--date-order", Form::Word, N},
    {"--topo-order", Form::Word, N},
    {"--author-date-order", Form::Word, N},
    {"--no-walk", Form::Word, N},
    {"--boundary", Form::Word, N},
    {"--all-match", Form::Word, N},
    {"--invert-grep", Form::Word, N},
    {"-i", Form::Word, N},
    {"--regexp-ignore-case", Form::Word, N},
    {"-E", Form::Word, N},
    {"--extended-regexp", Form::Word, N},
    {"-F", Form::Word, N},
    {"--fixed-strings", Form::Word, N},
    {"--follow", Form::Word, N},
    {"--full-history", Form::Word, N},
    {"--simplify-merges", Form::Word, N},
    {"--simplify-by-decoration", Form::Word, N},
    {"--ancestry-path", Form::Word, N},
    {"--cherry-pick", Form::Word, N},
    {"--cherry-mark", Form::Word, N},
    {"--left-only", Form::Word, N},
    {"--right-only", Form::Word, N},
    {"--max-count=", Form::Valued, N},
    {"--skip=", Form::Valued, N},
    {"--since=", Form::Valued, N},
    {"--after=", Form::Valued, N},
    {"--until=", Form::Valued, N},
    {"--before=", Form::Valued, N},
    {"--author=", Form::Valued, N},
    {"--committer=", Form::Valued, N},
    {"--grep=", Form::Valued, N},
    {"--min-parents=", Form::Valued, N},
    {"--max-parents=", Form::Valued, N},
    {"--no-min-parents", Form::Word, N},
    {"--no-max-parents", Form::Word, N},
};

// `git status`: names, and with -v the staged changes (-vv the unstaged ones too).
constexpr Option kStatusOptions[] = {
    {"-s", Form::Word, N},
    {"--short", Form::Word, N},
    {"--long", Form::Word, N},
    {"-b", Form::Word, N},
    {"--branch", Form::Word, N},
    {"--show-stash", Form::Word, N},
    {"--porcelain", Form::Word, N},
    {"--porcelain=", Form::Valued, N},
    {"-u", Form::Glued, N},
    {"-u", Form::Word, N},
    {"--untracked-files", Form::Word, N},
    {"--untracked-files=", Form::Valued, N},
    {"--ignored", Form::Word, N},
    {"--ignored=", Form::Valued, N},
    {"--ignore-submodules", Form::Word, N},
    {"--ignore-submodules=", Form::Valued, N},
    {"-z", Form::Word, N},
    {"--null", Form::Word, N},
    {"--column", Form::Word, N},
    {"--column=", Form::Valued, N},
    {"--no-column", Form::Word, N},
    {"--ahead-behind", Form::Word, N},
    {"--no-ahead-behind", Form::Word, N},
    {"--renames", Form::Word, N},
    {"--no-renames", Form::Word, N},
    {"--find-renames", Form::Word, N},
    {"--find-renames=", Form::Valued, N},
    {"-v", Form::Word, C},
    {"-vv", Form::Word, C},
    {"--verbose", Form::Word, C},
};

// `git branch` only lists with these (or, after --list, names to match). Anything else creates, renames, copies,
// deletes or tracks a branch, or edits its description, all writes under ".git".
constexpr Option kBranchOptions[] = {
    {"--all", Form::Word, N},       {"--remotes", Form::Word, N},      {"--verbose", Form::Word, N},
    {"--list", Form::Word, N},      {"--show-current", Form::Word, N}, {"--no-color", Form::Word, N},
    {"--color", Form::Word, N},     {"--color=", Form::Valued, N},     {"--column", Form::Word, N},
    {"--column=", Form::Valued, N}, {"--no-column", Form::Word, N},    {"--ignore-case", Form::Word, N},
    {"--abbrev", Form::Word, N},    {"--abbrev=", Form::Valued, N},    {"--no-abbrev", Form::Word, N},
    {"--quiet", Form::Word, N},     {"--omit-empty", Form::Word, N},   {"--sort=", Form::Valued, N},
    {"--format=", Form::Valued, N},
};
constexpr std::string_view kBranchShortListing = "arvlqi";

const Option* find_option(std::string_view word, std::span<const Option> list) {
  for (const auto& o : list) {
    switch (o.form) {
      case Form::Word:
        if (word == o.text) return &o;
        break;
      case Form::Valued:
        if (word.starts_with(o.text)) return &o;
        break;
      case Form::Glued:
        if (word.size() > o.text.size() && word.starts_with(o.text)) return &o;
        break;
    }
  }
  return nullptr;
}

// What an option word makes the command print, when every option in it is on the lists: one option, or short
// options written together ("-sb", "-pw"), each of which takes no value.
std::optional<GitReach> option_reach(std::string_view word, std::span<const std::span<const Option>> lists) {
  auto one = [&](std::string_view w) -> const Option* {
    for (auto list : lists)
      if (const Option* o = find_option(w, list)) return o;
    return nullptr;
  };
  if (const Option* o = one(word)) return o->reach;
  if (word.size() < 3 || word[1] == '-') return std::nullopt;
  GitReach reach = GitReach::None;
  for (char letter : word.substr(1)) {
    const std::string single{'-', letter};
    const Option* o = one(single);
    if (!o || o->form != Form::Word) return std::nullopt;
    reach = std::max(reach, o->reach);
  }
  return reach;
}

bool all_digits(std::string_view d) {
  return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
}

// -<count> and -n<count>: how many commits log shows.
bool is_count(std::string_view word) {
  return word.size() > 1 && word[0] == '-' &&
         (all_digits(word.substr(1)) || (word.starts_with("-n") && all_digits(word.substr(2))));
}

// A ref name as written before its suffixes: the characters of branch and tag names as people write them. Anything
// else (an "@", braces, a colon) is a form of revision this reading does not know.
bool ref_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '/';
}

// One side of a revision: a ref name followed by ~N and ^N steps to ancestors. An empty side stands for HEAD.
bool read_revision_side(std::string_view side, std::vector<std::string>& names) {
  if (side.empty()) return true;
  std::size_t end = 0;
  while (end < side.size() && ref_name_char(side[end])) ++end;
  const std::string_view name = side.substr(0, end);
  if (name.empty() || name.starts_with('-') || name.find("..") != std::string_view::npos) return false;
  for (std::size_t i = end; i < side.size();) {
    if (side[i] != '~' && side[i] != '^') return false;
    ++i;
    while (i < side.size() && side[i] >= '0' && side[i] <= '9') ++i;
  }
  names.emplace_back(name);
  return true;
}

// A revision word: an optional "^" (exclude), then one revision or a range "A..B" / "A...B" of two.
bool read_revision(std::string_view word, std::vector<std::string>& names) {
  if (word.starts_with('^')) word.remove_prefix(1);
  const auto dots = word.find("..");
  if (dots == std::string_view::npos) return !word.empty() && read_revision_side(word, names);
  std::string_view left = word.substr(0, dots);
  std::string_view right = word.substr(dots + 2);
  if (right.starts_with('.')) right.remove_prefix(1);
  if (left.empty() && right.empty()) return false;
  return read_revision_side(left, names) && read_revision_side(right, names);
}

bool names_existing_entry(const CommandPlace* place, std::string_view word) {
  return place && platform::entry_exists((place->cwd / std::string(word)).native());
}

std::string unknown_option(std::string_view sub, std::string_view option) {
  return "tùy chọn " + unicode::lossy(option) + " của git " + std::string(sub) +
         " chưa nằm trong danh sách tùy chọn chỉ định dạng hoặc giới hạn kết quả";
}

std::optional<std::string> read_branch(const std::vector<std::string>& w) {
  const std::string refused = "lệnh git branch này tạo, đổi tên, chép, xoá hoặc đặt theo dõi nhánh (ghi vào .git)";
  bool list = false;
  bool names = false;
  for (std::size_t i = 2; i < w.size(); ++i) {
    std::string_view a = w[i];
    if (a.starts_with("--")) {
      if (!find_option(a, kBranchOptions)) return refused;
      list = list || a == "--list";
    } else if (a.size() > 1 && a[0] == '-') {
      if (a.find_first_not_of(kBranchShortListing, 1) != std::string_view::npos) return refused;
      list = list || a.find('l') != std::string_view::npos;
    } else {
      names = true;
    }
  }
  if (names && !list) return refused;
  return std::nullopt;
}

// git as the check runs it: from `cwd`, in the environment the line's git will have; its standard output, or
// nothing when it failed, timed out or printed more than the bound (a listing cut short lists nothing).
std::optional<std::string> git_output(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  platform::Command cmd;
  cmd.program = "git";
  cmd.args = args;
  cmd.cwd = cwd;
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Pipe;
  set_git_as_judged(cmd);
  constexpr std::size_t kMaxListing = 64u << 20;
  auto run = platform::run_output_blocking(std::move(cmd), std::chrono::minutes(2), kMaxListing);
  if (!run || !run->status.success() || run->timed_out || run->out.size() >= kMaxListing) return std::nullopt;
  return std::move(run->out);
}

std::string first_line(std::string text) {
  text.resize(std::min(text.find('\n'), text.size()));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// The ref `name` resolves to, as git itself resolves it, when that is HEAD or a branch, tag or remote branch and
// peels to a commit; otherwise why not.
std::optional<std::string> ref_reason(const std::filesystem::path& cwd, const std::string& name) {
  const std::string why = "\"" + unicode::lossy(name) +
                          "\" không phải nhánh, thẻ, nhánh từ xa hay HEAD trỏ tới một commit: git có thể in một đối "
                          "tượng mà bước kiểm tra kho không đọc tới";
  auto full = git_output(cwd, {"rev-parse", "--symbolic-full-name", "--verify", "--quiet", "--end-of-options", name});
  if (!full) return why;
  const std::string ref = first_line(std::move(*full));
  const bool known = ref == "HEAD" || ref.starts_with("refs/heads/") || ref.starts_with("refs/tags/") ||
                     ref.starts_with("refs/remotes/");
  if (!known) return why;
  if (!git_output(cwd, {"rev-parse", "--verify", "--quiet", "--end-of-options", ref + "^{commit}"})) return why;
  // A tag may name a commit through a tag, but not a blob or a tree that a later peel would reach first.
  auto type = git_output(cwd, {"cat-file", "-t", ref + "^{}"});
  if (!type || first_line(std::move(*type)) != "commit") return why;
  return std::nullopt;
}

constexpr std::size_t kMaxRefNames = 16;

}  // namespace

std::optional<std::string> read_git_command(const std::vector<std::string>& w, const CommandPlace* place, GitUse& use) {
  if (w.size() < 2) return std::string();
  const std::string& sub = w[1];
  if (sub == "branch") {
    if (auto why = read_branch(w)) return why;
    use.reach = std::max(use.reach, GitReach::Names);
    return std::nullopt;
  }
  std::vector<std::span<const Option>> lists;
  GitReach reach = GitReach::Names;
  bool revisions = true;
  if (sub == "status") {
    lists = {kStatusOptions};
    revisions = false;
  } else if (sub == "diff") {
    lists = {kDiffOptions, kDiffOnlyOptions};
    reach = GitReach::Content;
  } else if (sub == "show") {
    // No walk over refs: `show --all` would print every ref's object, a tag's blob among them.
    lists = {kDiffOptions, kCommitFormatOptions};
    reach = GitReach::Content;
  } else if (sub == "log") {
    lists = {kCommitFormatOptions, kWalkOptions, kDiffOptions};
  } else {
    return std::string();
  }
  bool after_dashes = false;
  for (std::size_t i = 2; i < w.size(); ++i) {
    const std::string_view a = w[i];
    if (after_dashes || !a.starts_with('-') || a == "-") {
      // git names files by syntax of its own, which the path checks do not read: "<rev>:<path>" reaches a file's
      // content in history, and a pathspec is a pattern even when quoted for bash.
      if (a.find_first_of("*?[:") != std::string_view::npos)
        return std::string("git đọc từ " + unicode::lossy(a) +
                           " theo cú pháp riêng (mẫu hoặc <phiên bản>:<đường dẫn>)");
      if (after_dashes || !revisions || names_existing_entry(place, a)) continue;
      if (!read_revision(a, use.ref_names))
        return "\"" + unicode::lossy(a) + "\" không phải đường dẫn có thật cũng không phải nhánh, thẻ hay HEAD";
      continue;
    }
    if (a == "--") {
      after_dashes = true;
      continue;
    }
    if (sub == "log" && is_count(a)) continue;
    if (sub == "log" && a == "-n" && i + 1 < w.size() && all_digits(w[i + 1])) {
      ++i;
      continue;
    }
    auto known = option_reach(a, lists);
    if (!known) return unknown_option(sub, a);
    reach = std::max(reach, *known);
  }
  if (use.ref_names.size() > kMaxRefNames) return std::string("dòng lệnh nêu quá nhiều phiên bản git");
  use.reach = std::max(use.reach, reach);
  return std::nullopt;
}

std::optional<std::string> git_repository_reason(const WorkspacePolicy& policy, const CommandPlace* place,
                                                 const GitUse& use) {
  if (!place) return std::string("không rõ thư mục chạy lệnh nên không biết git sẽ đọc kho nào");
  auto where = git_output(place->cwd, {"rev-parse", "--show-toplevel", "--git-path", "objects/info/alternates"});
  std::string top, alternates;
  if (where) {
    const auto cut = std::min(where->find('\n'), where->size());
    top = first_line(where->substr(0, cut));
    alternates = first_line(cut < where->size() ? where->substr(cut + 1) : std::string());
  }
  if (!where || std::filesystem::path(top) != place->root)
    return std::string("kho git ở đây không có gốc là thư mục dự án: git có thể in tệp và lịch sử nằm ngoài dự án");
  if (alternates.empty() || platform::entry_exists((place->cwd / alternates).native()))
    return std::string(
        "kho git này mượn đối tượng của kho khác (objects/info/alternates): git có thể in tệp của kho đó");
  std::set<std::string> asked;
  for (const auto& name : use.ref_names) {
    if (!asked.insert(name).second) continue;
    if (auto why = ref_reason(place->cwd, name)) return why;
  }
  if (use.reach != GitReach::Content) return std::nullopt;
  const std::string unread = "không đọc được danh sách tệp của kho git để biết nó có giữ tệp bị chặn hay không";
  auto index = git_output(place->root, {"ls-files", "-z", "--cached"});
  if (!index) return unread;
  auto history = git_output(
      place->root, {"log", "--all", "--reflog", "-m", "--root", "--no-renames", "--format=", "--name-only", "-z"});
  if (!history) return unread;
  for (const std::string* names : {&*index, &*history}) {
    for (std::size_t start = 0; start < names->size();) {
      const auto end = std::min(names->find('\0', start), names->size());
      const std::string_view name = std::string_view(*names).substr(start, end - start);
      start = end + 1;
      if (name.empty() || !matches_deny_globs(policy, name)) continue;
      return "kho git giữ tệp bị chặn (" + unicode::lossy(name) +
             "): lệnh git này có thể in nội dung hoặc thay đổi của nó";
    }
  }
  return std::nullopt;
}

void set_git_as_judged(platform::Command& cmd) {
  const std::pair<std::string_view, std::string_view> settings[] = {
      // A folder that only looks like a repository (plain files the agent may write) is never one.
      {"safe.bareRepository", "explicit"},
      // Reading stays reading: status and diff leave the index as it is.
      {"diff.autoRefreshIndex", "false"},
      // A submodule's changes are shown as its commits, never as its files, whatever the repository says.
      {"diff.submodule", "short"},
      {"status.submoduleSummary", "false"},
      {"submodule.recurse", "false"},
      {"core.fsmonitor", "false"},
      {"log.showSignature", "false"},
  };
  const std::pair<std::string_view, std::string_view> variables[] = {
      {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_NO_REPLACE_OBJECTS", "1"},
      {"GIT_OPTIONAL_LOCKS", "0"},  {"GIT_TERMINAL_PROMPT", "0"},
  };
  // Every GIT_ variable of the app's (a repository, an object store, an index, configuration) goes; only these are set.
  for (const auto& [name, value] : cmd.clear_env ? platform::EnvPairs{} : platform::current_environment())
    if (name.starts_with("GIT_")) cmd.env_remove.push_back(name);
  std::erase_if(cmd.env, [](const auto& pair) { return pair.first.starts_with("GIT_"); });
  for (const auto& [name, value] : variables) cmd.set_env(std::string(name), std::string(value));
  std::size_t index = 0;
  for (const auto& [key, value] : settings) {
    cmd.set_env("GIT_CONFIG_KEY_" + std::to_string(index), std::string(key));
    cmd.set_env("GIT_CONFIG_VALUE_" + std::to_string(index), std::string(value));
    ++index;
  }
  cmd.set_env("GIT_CONFIG_COUNT", std::to_string(index));
  std::erase_if(cmd.env_remove, [&](const std::string& name) {
    return std::any_of(cmd.env.begin(), cmd.env.end(), [&](const auto& pair) { return pair.first == name; });
  });
}

}  // namespace pelko::workspace::tools
