#include "git/status.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>

#include "git/changes.hpp"
#include "git/runner.hpp"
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

// The staged and unstaged changes below the project folder, or git's failure text.
struct Changes {
  std::optional<std::string> failure;
  ChangeLists lists;
};

asio::awaitable<Changes> change_lists(fs::path root, std::string prefix) {
  // Nested repositories count by their commit only: git never starts in them, where a configuration the project's
  // files brought along could name programs to run (an fsmonitor, filters).
  auto status_args = prefix.empty() ? argv("status", "--porcelain=v1", "-z", "--ignore-submodules=dirty")
                                    : argv("status", "--porcelain=v1", "-z", "--ignore-submodules=dirty", "--", ".");
  auto porcelain = co_await run_git(root, std::move(status_args), 30, poll);
  if (!porcelain) co_return Changes{std::move(porcelain).error(), {}};
  if (!porcelain->ok) co_return Changes{std::move(porcelain->stderr_text), {}};
  auto lists = parse_porcelain(porcelain->stdout_bytes);
  if (contains_project(lists.changes, prefix)) {
    // The project folder lies inside an untracked folder, which git shows as one entry above the project: list
    // the project's own files instead.
    auto all = co_await run_git(root, argv("status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignore-submodules=dirty", "--", "."),
                                30, poll);
    if (!all) co_return Changes{std::move(all).error(), {}};
    if (!all->ok) co_return Changes{std::move(all->stderr_text), {}};
    lists = parse_porcelain(all->stdout_bytes);
  }
  relative_to(lists.staged, prefix);
  relative_to(lists.changes, prefix);
  co_return Changes{std::nullopt, std::move(lists)};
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

// Commits ahead of and behind the upstream; zeros without one.
asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> upstream_counts(fs::path root) {
  std::pair<std::uint64_t, std::uint64_t> ahead_behind(0, 0);
  auto counts = co_await git_stdout(root, argv("rev-list", "--left-right", "--count", "HEAD...@{u}"), poll);
  if (counts) ahead_behind = parse_ahead_behind(*counts);
  co_return ahead_behind;
}

asio::awaitable<Json> recent_commits(fs::path root) {
  Json commits = Json::array();
  auto log = co_await git_stdout(root, argv("log", "-n", "12", std::string(log_format)), poll);
  if (!log) co_return commits;
  std::string_view text = *log;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    if (auto commit = parse_log_line(line)) commits.push_back(recent_commit_json(*commit));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  co_return commits;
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

asio::awaitable<Result<Json, std::string>> status(std::string root_text) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const auto root = std::move(*checked);

  auto inside = co_await run_git(root, argv("rev-parse", "--is-inside-work-tree"), 15,
                                 RunOptions{.no_optional_locks = true, .c_locale = true});
  if (!inside) co_return std::move(inside).error();
  if (!inside->ok || trimmed(unicode::lossy(inside->stdout_bytes)) != "true") {
    Json error = nullptr;
    if (inside->stderr_text.find("not a git repository") == std::string::npos) error = inside->stderr_text;
    Json not_repo = Json::object();
    not_repo["isRepo"] = false;
    not_repo["error"] = std::move(error);
    co_return not_repo;
  }

  // The project folder's place in the repository ("sub/dir/", empty at the top).
  auto prefix_out = co_await git_stdout(root, argv("rev-parse", "--show-prefix"), poll);
  std::string prefix = prefix_out ? trimmed(*prefix_out) : std::string();

  // The other questions do not depend on each other: ask them all at once, the slow change lists first.
  auto ex = co_await asio::this_coro::executor;
  auto lists_query = asio::co_spawn(ex, change_lists(root, std::move(prefix)), asio::deferred);
  auto branch_query = asio::co_spawn(ex, current_branch(root), asio::deferred);
  auto branches_query = asio::co_spawn(ex, local_branches(root), asio::deferred);
  auto remote_query = asio::co_spawn(ex, first_remote(root), asio::deferred);
  auto counts_query = asio::co_spawn(ex, upstream_counts(root), asio::deferred);
  auto commits_query = asio::co_spawn(ex, recent_commits(root), asio::deferred);
  auto [order, e1, lists, e2, branch, e3, branches, e4, remote, e5, counts, e6, commits] =
      co_await asio::experimental::make_parallel_group(std::move(lists_query), std::move(branch_query),
                                                       std::move(branches_query), std::move(remote_query),
                                                       std::move(counts_query), std::move(commits_query))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& e : {e1, e2, e3, e4, e5, e6}) {
    if (e) std::rethrow_exception(e);
  }
  if (lists.failure) co_return std::move(*lists.failure);

  Json out = Json::object();
  out["isRepo"] = true;
  out["branch"] = std::move(branch);
  out["branches"] = std::move(branches);
  out["hasRemote"] = !remote.name.is_null();
  out["remoteName"] = std::move(remote.name);
  out["remoteUrl"] = std::move(remote.url);
  out["ahead"] = counts.first;
  out["behind"] = counts.second;
  out["staged"] = file_changes_json(lists.lists.staged);
  out["changes"] = file_changes_json(lists.lists.changes);
  out["recentCommits"] = std::move(commits);
  co_return out;
}

}  // namespace pelko::git
