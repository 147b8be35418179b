#include "git/status.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "git/changes.hpp"
#include "git/runner.hpp"
#include "platform/file_stamp.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::uint64_t read_count(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || ptr != piece.data() + piece.size() || piece.empty()) return 0;
  return v;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) { return std::string(unicode::trim(s)); }

// An untracked folder entry ("dir/") that holds the whole project folder `prefix`.
bool contains_project(const std::vector<FileChange>& changes, std::string_view prefix) {
  if (prefix.empty()) return false;
  for (const auto& c : changes) {
    if (c.status == "U" && !c.path.empty() && c.path.back() == '/' && prefix.substr(0, c.path.size()) == c.path) {
      return true;
    }
  }
  return false;
}

// The status poll's runs never take optional locks, so a refresh never holds index.lock while a commit wants it.
constexpr RunOptions poll{.no_optional_locks = true};

// The staged and unstaged changes below the project folder with the branch headers, or git's failure text.
struct Changes {
  std::optional<Error> failure;
  BranchStatus status;
};

asio::awaitable<Changes> change_lists(fs::path root, std::string prefix) {
  // Nested repositories count by their commit only: git never starts in them, where a configuration the project's
  // files brought along could name programs to run (an fsmonitor, filters).
  auto status_args = prefix.empty()
                         ? argv("status", "--porcelain=v2", "--branch", "-z", "--ignore-submodules=dirty")
                         : argv("status", "--porcelain=v2", "--branch", "-z", "--ignore-submodules=dirty", "--", ".");
  auto porcelain = co_await run_git(root, std::move(status_args), 30, poll);
  if (!porcelain) co_return Changes{std::move(porcelain).error(), {}};
  if (!porcelain->ok) co_return Changes{Error(std::move(porcelain->stderr_text)), {}};
  auto status = parse_porcelain_v2(porcelain->stdout_bytes);
  if (contains_project(status.lists.changes, prefix)) {
    // The project folder lies inside an untracked folder, which git shows as one entry above the project: list
    // the project's own files instead.
    auto all = co_await run_git(
        root, argv("status", "--porcelain=v2", "-z", "--untracked-files=all", "--ignore-submodules=dirty", "--", "."),
        30, poll);
    if (!all) co_return Changes{std::move(all).error(), {}};
    if (!all->ok) co_return Changes{Error(std::move(all->stderr_text)), {}};
    status.lists = parse_porcelain_v2(all->stdout_bytes).lists;
  }
  relative_to(status.lists.staged, prefix);
  relative_to(status.lists.changes, prefix);
  co_return Changes{std::nullopt, std::move(status)};
}

// The branch checked out, or the short commit id of a detached HEAD.
asio::awaitable<std::string> current_branch(fs::path root) {
  std::string branch = "HEAD";
  if (auto b = co_await git_stdout(root, argv("symbolic-ref", "--short", "HEAD"), poll)) branch = trimmed(*b);
  if (branch == "HEAD") {
    auto short_id = co_await git_stdout(root, argv("rev-parse", "--short", "HEAD"), poll);
    branch = short_id ? trimmed(*short_id) : "main";
  }
  co_return branch;
}

asio::awaitable<std::vector<std::string>> local_branches(fs::path root) {
  auto out = co_await git_stdout(root, argv("branch", "--format=%(refname:short)"), poll);
  co_return nonempty_lines(out ? *out : std::string());
}

// The first remote's name and address; null for each that is missing.
struct Remote {
  Json name = nullptr;
  Json url = nullptr;
};

asio::awaitable<Remote> first_remote(fs::path root) {
  Remote remote;
  auto out = co_await git_stdout(root, argv("remote"), poll);
  const auto remotes = nonempty_lines(out ? *out : std::string());
  if (remotes.empty()) co_return remote;
  remote.name = remotes.front();
  if (auto url = co_await git_stdout(root, argv("remote", "get-url", "--", remotes.front()), poll)) {
    remote.url = trimmed(*url);
  }
  co_return remote;
}

// What changes only with the refs and the configuration: read again when they change.
struct RefFacts {
  std::string branch;
  std::vector<std::string> branches;
  Remote remote;
};

asio::awaitable<RefFacts> ref_facts(fs::path root) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, e1, branch, e2, branches, e3, remote] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, current_branch(root), asio::deferred),
                                                       asio::co_spawn(ex, local_branches(root), asio::deferred),
                                                       asio::co_spawn(ex, first_remote(root), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& e : {e1, e2, e3}) {
    if (e) std::rethrow_exception(e);
  }
  co_return RefFacts{std::move(branch), std::move(branches), std::move(remote)};
}

// The last twelve commits with their commit times; git words each time relative to the moment it ran.
struct RecentLog {
  bool asked = false;
  std::int64_t asked_at = 0;  // seconds since the epoch, just before git ran
  std::string head;           // the first commit's id, empty without commits
  std::vector<std::int64_t> times;
  Json commits = Json::array();
};

std::int64_t now_seconds() { return platform::file_clock_now_ns() / 1'000'000'000; }

asio::awaitable<RecentLog> recent_commits(fs::path root) {
  RecentLog log;
  log.asked = true;
  log.asked_at = now_seconds();
  auto out =
      co_await git_stdout(root, argv("log", "-n", "12", "--format=%ct%x1f" + std::string(log_format.substr(9))), poll);
  if (!out) co_return log;
  std::string_view text = *out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    const auto sep = line.find(log_field_separator);
    std::int64_t time = 0;
    if (sep != std::string_view::npos) std::from_chars(line.data(), line.data() + sep, time);
    if (auto commit = sep == std::string_view::npos ? std::nullopt : parse_log_line(line.substr(sep + 1))) {
      if (log.head.empty() && log.commits.empty()) log.head = commit->hash;
      log.times.push_back(time);
      log.commits.push_back(recent_commit_json(*commit));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  co_return log;
}

// Which wording git gives a time `age` seconds old ("3 minutes ago", "2 years, 1 month ago", "in the future"):
// equal keys are equal texts, in any language git speaks.
std::pair<int, std::int64_t> age_wording(std::int64_t age) {
  if (age < 0) return {0, 0};
  if (age < 90) return {1, age};
  std::int64_t minutes = (age + 30) / 60;
  if (minutes < 90) return {2, minutes};
  std::int64_t hours = (minutes + 30) / 60;
  if (hours < 36) return {3, hours};
  std::int64_t days = (hours + 12) / 24;
  if (days < 14) return {4, days};
  if (days < 70) return {5, (days + 3) / 7};
  if (days < 365) return {6, (days + 15) / 30};
  if (days < 1825) return {7, (days * 24 + 365) / 730};
  return {8, (days + 183) / 365};
}

// The log asked at `log.asked_at` reads the same now: each commit's time is still worded alike.
bool still_worded_alike(const RecentLog& log, std::int64_t now) {
  if (!log.asked) return false;
  for (auto t : log.times) {
    if (age_wording(log.asked_at - t) != age_wording(now - t)) return false;
  }
  return true;
}

// Whether the log's first commit is the one checked out.
bool log_matches(const RecentLog& log, const BranchStatus& status) {
  return status.oid == "(initial)" ? log.commits.empty() : log.head == status.oid;
}

// The repository around a project folder, as git found it.
struct Layout {
  std::string prefix;  // the project folder's place in the repository ("sub/dir/", empty at the top)
  std::string toplevel;
  std::string git_dir;
  std::string common_dir;
};

// The entries whose change can change the prefix, the refs or the configuration git reads: every ".git" from the
// project folder up to the top of the repository, HEAD, the configuration files, packed-refs and the folders of
// the local branches.
struct Watched {
  std::string path;
  bool config = false;  // a configuration file, read through a link as git reads it
};

std::vector<Watched> watched_paths(const fs::path& root, const Layout& layout) {
  std::vector<Watched> paths;
  auto config = [&paths](std::string path) { paths.push_back({std::move(path), true}); };
  for (fs::path dir = root;; dir = dir.parent_path()) {
    paths.push_back({(dir / ".git").string()});
    if (dir.string() == layout.toplevel || dir == dir.parent_path()) break;
  }
  const fs::path git_dir(layout.git_dir), common(layout.common_dir);
  paths.push_back({(git_dir / "HEAD").string()});
  config((git_dir / "config").string());
  config((git_dir / "config.worktree").string());
  config((common / "config").string());
  paths.push_back({(common / "packed-refs").string()});
  paths.push_back({(common / "refs/heads").string()});
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(common / "refs/heads", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) paths.push_back({it->path().string()});
  }
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) {
    config(global);
  } else {
    if (home) config(std::string(home) + "/.gitconfig");
    if (xdg && *xdg) {
      config(std::string(xdg) + "/git/config");
    } else if (home) {
      config(std::string(home) + "/.config/git/config");
    }
  }
  if (!std::getenv("GIT_CONFIG_NOSYSTEM")) {
    const char* system = std::getenv("GIT_CONFIG_SYSTEM");
    config(system ? system : "/etc/gitconfig");
  }
  return paths;
}

// Entries modified this close to the moment they were looked at may be modified again without a new time stamp
// (time stamps are coarse); such a look is not trusted later.
constexpr std::int64_t settle_ns = 2'000'000'000;

struct Fingerprint {
  std::vector<platform::FileStamp> stamps;
  bool settled = true;
};

Fingerprint fingerprint(const fs::path& root, const Layout& layout) {
  Fingerprint print;
  const auto now = platform::file_clock_now_ns();
  for (const auto& [path, config] : watched_paths(root, layout)) {
    // git reads a configuration file through a link (as dotfiles often are): the file it reads counts.
    auto stamp = platform::file_stamp(path, config);
    // A ".git" folder counts as itself, whatever happens inside it (git writes its index there).
    if (stamp.is_folder() && path.ends_with("/.git")) {
      stamp.size = 0;
      stamp.modified_ns = stamp.changed_ns = 0;
    }
    if (stamp.exists && stamp.modified_ns > now - settle_ns) print.settled = false;
    print.stamps.push_back(stamp);
  }
  return print;
}

// Whether the ".git" entries seen are those of the repository git found: none from the project folder up to the
// top, one there. (One made or removed between git's answer and the look does not show otherwise.)
bool agrees_with(const Fingerprint& print, const fs::path& root, const Layout& layout) {
  std::size_t levels = 0;
  for (fs::path dir = root;; dir = dir.parent_path()) {
    ++levels;
    if (dir.string() == layout.toplevel) break;
    if (dir == dir.parent_path()) return false;
  }
  if (print.stamps.size() < levels) return false;
  for (std::size_t i = 0; i + 1 < levels; ++i) {
    if (print.stamps[i].exists) return false;
  }
  return print.stamps[levels - 1].exists;
}

// A configuration that includes other files can change through files no fingerprint watches; one that cannot be
// read for certain (not a plain file, very large) is not trusted either.
bool includes_other_files(const fs::path& root, const Layout& layout) {
  for (const auto& [path, config] : watched_paths(root, layout)) {
    if (!config || !platform::file_stamp(path, true).exists) continue;
    auto text = platform::read_small_file(path, 1u << 20);
    if (!text) return true;
    std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
    if (text->find("include") != std::string::npos) return true;
  }
  return false;
}

// What the last poll of a project folder learnt, reused while its fingerprint holds.
struct Remembered {
  Layout layout;
  Fingerprint print;
  RefFacts facts;
  RecentLog log;
};

class Memory {
 public:
  std::optional<Remembered> find(const std::string& root) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(root);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void keep(const std::string& root, Remembered entry) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries && !entries_.contains(root)) entries_.clear();
    entries_[root] = std::move(entry);
  }
  void forget(const std::string& root) {
    std::lock_guard lock(mutex_);
    entries_.erase(root);
  }

 private:
  static constexpr std::size_t kMaxEntries = 32;
  std::mutex mutex_;
  std::map<std::string, Remembered> entries_;
};

Memory& memory() {
  static Memory m;
  return m;
}

// Lines of `text` split at line feeds, the last one ended by one.
std::optional<std::vector<std::string>> exact_lines(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

Json status_json(RefFacts facts, const BranchStatus& status, Json commits) {
  Json out = Json::object();
  out["isRepo"] = true;
  out["branch"] = std::move(facts.branch);
  out["branches"] = std::move(facts.branches);
  out["hasRemote"] = !facts.remote.name.is_null();
  out["remoteName"] = std::move(facts.remote.name);
  out["remoteUrl"] = std::move(facts.remote.url);
  out["ahead"] = status.ahead;
  out["behind"] = status.behind;
  out["staged"] = file_changes_json(status.lists.staged);
  out["changes"] = file_changes_json(status.lists.changes);
  out["recentCommits"] = std::move(commits);
  return out;
}

// The change lists, and the log when `want_log`, asked at once.
struct ChangesAndLog {
  Changes changes;
  RecentLog log;
};

asio::awaitable<RecentLog> log_when(fs::path root, bool wanted) {
  if (!wanted) co_return RecentLog{};
  co_return co_await recent_commits(std::move(root));
}

asio::awaitable<ChangesAndLog> changes_and_log(fs::path root, std::string prefix, bool want_log) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, e1, changes, e2, log] = co_await asio::experimental::make_parallel_group(
                                           asio::co_spawn(ex, change_lists(root, std::move(prefix)), asio::deferred),
                                           asio::co_spawn(ex, log_when(root, want_log), asio::deferred))
                                           .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& e : {e1, e2}) {
    if (e) std::rethrow_exception(e);
  }
  co_return ChangesAndLog{std::move(changes), std::move(log)};
}

// A poll answered from what the last one learnt: one git process, and the log again only when a time in it is
// worded differently now or the commit checked out moved. Nothing when the repository must be looked at anew.
asio::awaitable<std::optional<Json>> poll_again(fs::path root, Remembered known) {
  const bool reuse_log = still_worded_alike(known.log, now_seconds());
  auto got = co_await changes_and_log(root, known.layout.prefix, !reuse_log);
  if (got.changes.failure) co_return std::nullopt;  // looked at anew, from whether this is a repository at all
  RecentLog log = reuse_log ? std::move(known.log) : std::move(got.log);
  if (!log_matches(log, got.changes.status)) log = co_await recent_commits(root);
  Json out = status_json(known.facts, got.changes.status, log.commits);
  known.log = std::move(log);
  memory().keep(root.string(), std::move(known));
  co_return out;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> parse_ahead_behind(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < text.size() && pieces.size() < 2) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const auto start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  return {pieces.size() > 0 ? read_count(pieces[0]) : 0, pieces.size() > 1 ? read_count(pieces[1]) : 0};
}

asio::awaitable<Result<Json>> status(std::string root_text) {
  PELKO_CO_TRY(const auto root, repo_root(root_text));
  const std::string key = root.string();

  if (auto known = memory().find(key); known && known->print.settled) {
    if (fingerprint(root, known->layout).stamps == known->print.stamps) {
      if (auto answer = co_await poll_again(root, std::move(*known))) co_return std::move(*answer);
    }
  }
  memory().forget(key);

  PELKO_CO_TRY(const auto inside, co_await run_git(root, argv("rev-parse", "--is-inside-work-tree"), 15,
                                                   RunOptions{.no_optional_locks = true, .c_locale = true}));
  if (!inside.ok || trimmed(unicode::lossy(inside.stdout_bytes)) != "true") {
    Json error = nullptr;
    if (inside.stderr_text.find("not a git repository") == std::string::npos) error = inside.stderr_text;
    Json not_repo = Json::object();
    not_repo["isRepo"] = false;
    not_repo["error"] = std::move(error);
    co_return not_repo;
  }

  // Where the repository is, to know later whether anything that shapes this answer has changed.
  auto where = co_await run_git(
      root,
      argv("rev-parse", "--path-format=absolute", "--show-prefix", "--show-toplevel", "--git-dir", "--git-common-dir"),
      15, poll);
  std::optional<Layout> layout;
  if (where && where->ok) {
    if (auto lines = exact_lines(where->stdout_bytes, 4)) {
      layout = Layout{std::move((*lines)[0]), std::move((*lines)[1]), std::move((*lines)[2]), std::move((*lines)[3])};
    }
  }
  std::string prefix = layout ? layout->prefix : std::string();
  if (!layout) {
    auto prefix_out = co_await git_stdout(root, argv("rev-parse", "--show-prefix"), poll);
    prefix = prefix_out ? trimmed(*prefix_out) : std::string();
  }
  // Taken before git answers, so that a change while it works shows at the next poll.
  std::optional<Fingerprint> print;
  if (layout && !includes_other_files(root, *layout)) {
    print = fingerprint(root, *layout);
    if (!agrees_with(*print, root, *layout)) print.reset();
  }

  // The other questions do not depend on each other: ask them all at once, the slow change lists first.
  auto ex = co_await asio::this_coro::executor;
  auto [order, e1, got, e2, facts] = co_await asio::experimental::make_parallel_group(
                                         asio::co_spawn(ex, changes_and_log(root, prefix, true), asio::deferred),
                                         asio::co_spawn(ex, ref_facts(root), asio::deferred))
                                         .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& e : {e1, e2}) {
    if (e) std::rethrow_exception(e);
  }
  if (got.changes.failure) co_return std::move(*got.changes.failure);
  if (!log_matches(got.log, got.changes.status)) got.log = co_await recent_commits(root);

  Json out = status_json(facts, got.changes.status, got.log.commits);
  if (print)
    memory().keep(key, Remembered{std::move(*layout), std::move(*print), std::move(facts), std::move(got.log)});
  co_return out;
}

}  // namespace pelko::git
