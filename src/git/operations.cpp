#include "git/operations.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "files/confine.hpp"
#include "files/path_guard.hpp"
#include "git/changes.hpp"
#include "git/failures.hpp"
#include "git/runner.hpp"
#include "platform/file_io.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

Result<std::vector<std::string>> rel_paths(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<std::string> rels;
  rels.reserve(paths.size());
  for (const auto& p : paths) {
    PELKO_TRY(auto rel, repo_rel_path(root, p));
    rels.push_back(std::move(rel));
  }
  return rels;
}

// A text call: standard output, or the rejection text.
asio::awaitable<OpResult> text_call(const fs::path& root, std::vector<std::string> args, RunOptions options = {}) {
  PELKO_CO_TRY(auto out, co_await git_stdout(root, std::move(args), std::move(options)));
  co_return Json(std::move(out));
}

Json op_output(std::string output) { return Json{{"ok", true}, {"output", std::move(output)}}; }

// Both outputs of a run together, trimmed (a pull tells of its conflicts on standard output).
std::string both_outputs(const GitRun& run) {
  const std::string joined = std::string(unicode::trim(unicode::lossy(run.stdout_bytes))) + "\n" + run.stderr_text;
  return std::string(unicode::trim(joined));
}

// The answer of pull and push: both outputs; a failure is what git said (coded when it is a known one), or
// `failure` when it said nothing.
OpResult op_result(GitResult run, std::string_view failure) {
  if (!run) return std::move(run).error();
  if (!run->ok) {
    std::string said = both_outputs(*run);
    return Error(said.empty() ? std::string(failure) : coded_failure(std::move(said)));
  }
  return op_output(both_outputs(*run));
}

// English messages, so that the known failures can be told apart.
RunOptions english() {
  RunOptions options;
  options.c_locale = true;
  return options;
}

// Porcelain status of the project folder; nested repositories count by their commit only, so git never starts in
// them (their configuration could name programs to run: an fsmonitor, filters).
std::vector<std::string> status_args(bool every_untracked_file = false) {
  auto args = argv("status", "--porcelain=v1", "-z", "--ignore-submodules=dirty", "--", ".");
  if (every_untracked_file) args.insert(args.begin() + 3, "--untracked-files=all");
  return args;
}

// Stages every change in the project folder: new, modified and deleted files. The paths come from the status
// above and go to "git add" through standard input; "add -A" would look into nested repositories.
asio::awaitable<OpResult> stage_everything(const fs::path& root) {
  PELKO_CO_TRY(auto prefix_run, co_await run_git(root, argv("rev-parse", "--show-prefix"), stdout_timeout_s));
  std::string prefix = prefix_run.ok ? std::move(prefix_run.stdout_bytes) : std::string();
  while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r')) prefix.pop_back();
  // Below the repository's top, every untracked file is listed: an untracked folder above the project folder
  // would otherwise show as one entry outside it.
  PELKO_CO_TRY(auto st, co_await run_git(root, status_args(!prefix.empty()), stdout_timeout_s));
  if (!st.ok) co_return Error(st.stderr_text.empty() ? std::string("git status thất bại") : std::move(st.stderr_text));
  const auto paths = unstaged_paths(st.stdout_bytes, prefix);
  if (paths.empty()) co_return Json(nullptr);
  RunOptions options;
  options.input.emplace();
  for (const auto& p : paths) {
    options.input->append(p);
    options.input->push_back('\0');
  }
  co_return co_await text_call(root, argv("add", "--pathspec-from-file=-", "--pathspec-file-nul"), std::move(options));
}

// The path as written, with "." and empty pieces dropped.
std::string normal_rel(std::string_view rel) {
  std::string out;
  std::size_t start = 0;
  while (start <= rel.size()) {
    auto end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const auto piece = rel.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

// True when the folders of `rel` are real folders where they are written: no link on the way.
bool folders_as_written(const fs::path& root, const std::string& rel) {
  const auto slash = rel.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string parent = rel.substr(0, slash);
  auto resolved = files::resolve_in_root(root, parent, false);
  return resolved && files::rel_bytes(root, *resolved) == parent;
}

}  // namespace

asio::awaitable<OpResult> init(std::string root_text) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  PELKO_CO_TRY_STATUS(co_await text_call(root, argv("init")));
  co_return Json(nullptr);
}

asio::awaitable<OpResult> stage(std::string root_text, std::vector<std::string> paths) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  if (paths.empty()) co_return co_await stage_everything(root);
  PELKO_CO_TRY(const auto rels, rel_paths(root, paths));
  auto args = argv("add", "--");
  args.insert(args.end(), rels.begin(), rels.end());
  PELKO_CO_TRY_STATUS(co_await text_call(root, std::move(args)));
  co_return Json(nullptr);
}

asio::awaitable<OpResult> unstage(std::string root_text, std::vector<std::string> paths) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  auto head = co_await run_git(root, argv("rev-parse", "--verify", "-q", "HEAD"), 10);
  const bool has_head = head && head->ok;
  std::vector<std::string> rels;
  if (!paths.empty()) {
    PELKO_CO_TRY(auto valid, rel_paths(root, paths));
    rels = std::move(valid);
  }
  std::vector<std::string> args;
  if (has_head) {
    args = argv("reset", "HEAD", "--");
  } else {
    args = argv("rm", "--cached", "--ignore-unmatch");
    if (rels.empty()) args.insert(args.begin() + 1, "-r");
    args.push_back("--");
  }
  if (rels.empty()) {
    args.push_back(".");
  } else {
    args.insert(args.end(), rels.begin(), rels.end());
  }
  PELKO_CO_TRY_STATUS(co_await text_call(root, std::move(args)));
  co_return Json(nullptr);
}

asio::awaitable<OpResult> discard(std::string root_text, std::string path) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  PELKO_CO_TRY(const std::string rel, repo_rel_path(root, path));
  // Discarding is for one entry as written: never the whole project, never a repository's store, never through a
  // link (which would name another entry, or the repository itself).
  const std::string written = normal_rel(rel);
  if (written.empty() || files::has_git_piece(written) || !folders_as_written(root, written)) {
    co_return Error(std::string(cannot_discard_text));
  }

  auto tracked = co_await run_git(root, argv("ls-files", "--error-unmatch", "--", rel), 10);
  if (tracked && tracked->ok) {
    PELKO_CO_TRY_STATUS(co_await text_call(root, argv("checkout", "--", rel)));
    co_return Json(nullptr);
  }

  // Not tracked: the entry itself goes (a link is removed as a link, never what it points to), acted on through its
  // folder opened exactly where it was checked.
  PELKO_CO_TRY(const fs::path again, repo_root(root.string()));
  auto opened = files::open_entry(again, again / written);
  if (!opened) {
    if (!folders_as_written(again, written)) co_return Error(std::string(cannot_discard_text));
    co_return Json(nullptr);  // its folder is gone: so is the entry
  }
  const auto st = platform::stat_at(opened->dir.get(), opened->name.c_str());
  if (!st) co_return Json(nullptr);
  // A nested repository's folder holds its whole history: never thrown away as a "change".
  if (S_ISDIR(st->st_mode) && files::holds_repository(opened->dir.get(), opened->name)) {
    co_return Error(std::string(cannot_discard_text));
  }
  auto removed = files::remove_at(opened->dir.get(), opened->name);
  if (!removed && errno_of(removed.error()) != ENOENT) co_return std::move(removed).error();
  co_return Json(nullptr);
}

asio::awaitable<OpResult> diff(std::string root_text, std::string path, bool staged) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  PELKO_CO_TRY(const std::string rel, repo_rel_path(root, path));
  // "./" makes the pathspec relative to the project folder, which may lie below the repository's top.
  const std::string in_head = "HEAD:./" + rel;
  const std::string in_index = ":./" + rel;
  const std::size_t limit = files::max_shown_bytes;

  std::optional<std::string> reason;
  auto side = [&reason](ShownVersion v) {
    if (v.too_large) reason = std::string(files::too_large_reason);
    return v.text ? Json(std::move(*v.text)) : Json(nullptr);
  };
  Json before = nullptr;
  Json after = nullptr;
  if (staged) {
    before = side(co_await git_show_bounded(root, in_head, limit));
    after = side(co_await git_show_bounded(root, in_index, limit));
  } else {
    // A folder git has not looked into (status names an untracked folder, not the files in it): there is no file to
    // compare, and saying so beats two empty sides.
    if (auto entry = files::resolve_in_root(root, rel, true); entry) {
      std::error_code ec;
      if (fs::is_directory(*entry, ec)) {
        co_return Json{{"path", rel}, {"before", nullptr}, {"after", nullptr}, {"reason", untracked_folder_text}};
      }
    }
    auto index_version = co_await git_show_bounded(root, in_index, limit);
    if (!index_version.text && !index_version.too_large) {
      index_version = co_await git_show_bounded(root, in_head, limit);
    }
    before = side(std::move(index_version));
    PELKO_CO_TRY(const fs::path again, repo_root(root.string()));
    if (auto file = files::resolve_in_root(again, rel, true)) {
      auto working = files::read_shown_file(again, files::rel_bytes(again, *file));
      if (working.bytes) after = unicode::lossy(*working.bytes);
      if (working.reason) reason = std::move(working.reason);
    }
  }
  Json result = Json::object();
  result["path"] = rel;
  result["before"] = std::move(before);
  result["after"] = std::move(after);
  if (reason) result["reason"] = *reason;
  co_return result;
}

namespace {

// Whether a commit now would record anything: the index differs from the last commit (or, without one, holds
// anything), or a merge is being concluded. Asked with plumbing that never looks into nested repositories.
asio::awaitable<bool> has_something_to_commit(const fs::path& root) {
  auto changed = co_await run_git(
      root, argv("diff-index", "--cached", "--quiet", "--ignore-submodules=dirty", "HEAD", "--"), stdout_timeout_s);
  if (changed && !changed->ok && changed->stderr_text.empty()) co_return true;
  if (changed && changed->ok) {
    auto merging = co_await run_git(root, argv("rev-parse", "-q", "--verify", "MERGE_HEAD"), 10);
    co_return merging && merging->ok;
  }
  auto listed = co_await run_git(root, argv("ls-files", "-z", "--cached"), stdout_timeout_s);
  co_return listed && listed->ok && !listed->stdout_bytes.empty();
}

// Takes back what the automatic "stage everything" put in the index (it was empty of changes before).
asio::awaitable<void> unstage_everything(const fs::path& root) {
  auto head = co_await run_git(root, argv("rev-parse", "--verify", "-q", "HEAD"), 10);
  auto args = head && head->ok ? argv("reset", "-q", "HEAD", "--", ".")
                               : argv("rm", "-r", "-q", "--cached", "--ignore-unmatch", "--", ".");
  co_await run_git(root, std::move(args), stdout_timeout_s);
}

}  // namespace

asio::awaitable<OpResult> commit(std::string root_text, std::string message, bool auto_stage_all,
                                 std::optional<Identity> identity) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  const std::string text(unicode::trim(message));
  if (text.empty()) co_return Error("Hãy nhập nội dung commit trước.");
  if (text.find('\0') != std::string::npos) co_return Error(std::string(nul_message_text));
  if (identity) {
    // Into this repository's own configuration only: the user's other projects keep theirs.
    PELKO_CO_TRY_STATUS(co_await git_stdout(root, argv("config", "--local", "user.name", identity->name)));
    PELKO_CO_TRY_STATUS(co_await git_stdout(root, argv("config", "--local", "user.email", identity->email)));
  }
  bool staged_here = false;
  if (auto_stage_all) {
    PELKO_CO_TRY(const auto st, co_await run_git(root, status_args(), 15));
    const auto lists = parse_porcelain(st.stdout_bytes);
    if (lists.staged.empty() && !lists.changes.empty()) {
      PELKO_CO_TRY_STATUS(co_await stage_everything(root));
      staged_here = true;
    }
  }
  // Nothing to record: git would answer with a full status report, which looks into nested repositories.
  const bool something = co_await has_something_to_commit(root);
  if (!something) {
    if (staged_here) co_await unstage_everything(root);
    co_return Error(std::string(nothing_to_commit_code) + "|");
  }
  // The message goes through standard input: any length, any line breaks.
  RunOptions options = english();
  options.input = text;
  auto out = co_await git_stdout(root, argv("commit", "-F", "-"), std::move(options));
  if (!out) {
    if (staged_here) co_await unstage_everything(root);
    co_return Error(coded_failure(std::move(out).error().text()));
  }
  co_return op_output(std::string(unicode::trim(*out)));
}

asio::awaitable<OpResult> pull(std::string root_text) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  // Never into nested repositories: their configuration could name programs to run.
  co_return op_result(co_await run_git(root, argv("pull", "--no-recurse-submodules"), 120, english()),
                      "git pull thất bại.");
}

asio::awaitable<OpResult> push(std::string root_text) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  auto upstream = co_await run_git(root, argv("rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"), 10);
  if (upstream && upstream->ok)
    co_return op_result(co_await run_git(root, argv("push"), 120, english()), "git push thất bại.");

  auto remote_out = co_await git_stdout(root, argv("remote"));
  const auto remotes = nonempty_lines(remote_out ? *remote_out : std::string());
  if (remotes.empty()) co_return Error("Repo chưa gắn remote (VD: git remote add origin <url>).");
  auto head = co_await git_stdout(root, argv("symbolic-ref", "--short", "HEAD"));
  const std::string branch = head ? std::string(unicode::trim(*head)) : std::string("main");
  co_return op_result(co_await run_git(root, argv("push", "-u", "--", remotes.front(), branch), 120, english()),
                      "git push thất bại.");
}

asio::awaitable<OpResult> checkout(std::string root_text, std::string branch, bool create) {
  PELKO_CO_TRY(const fs::path root, repo_root(root_text));
  const std::string name(unicode::trim(branch));
  if (name.empty() || name.front() == '-' || name.find(' ') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    co_return Error("Tên nhánh không hợp lệ.");
  }
  // "--" after the name: a branch name that is also a file name never means "restore that file".
  // Quiet: the report of local changes would look into nested repositories and run what their config names.
  auto args = create ? argv("checkout", "-q", "-b", name, "--") : argv("checkout", "-q", name, "--");
  PELKO_CO_TRY_STATUS(co_await text_call(root, std::move(args)));
  co_return Json(nullptr);
}

}  // namespace pelko::git
