#include "git/operations.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "git/changes.hpp"
#include "git/runner.hpp"
#include "project/files.hpp"
#include "support/unicode.hpp"
#include "workspace/path_guard.hpp"

namespace pelko::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

Result<std::vector<std::string>, std::string> rel_paths(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<std::string> rels;
  rels.reserve(paths.size());
  for (const auto& p : paths) {
    auto rel = repo_rel_path(root, p);
    if (!rel) return std::move(rel).error();
    rels.push_back(std::move(*rel));
  }
  return rels;
}

// A text call: standard output, or the rejection text.
asio::awaitable<OpResult> text_call(const fs::path& root, std::vector<std::string> args) {
  auto out = co_await git_stdout(root, std::move(args));
  if (!out) co_return std::move(out).error();
  co_return Json(std::move(*out));
}

Json op_output(std::string output) {
  return Json{{"ok", true}, {"output", std::move(output)}};
}

// The answer of pull and push: standard output and error output together, trimmed.
OpResult op_result(GitResult run, std::string_view failure) {
  if (!run) return std::move(run).error();
  if (!run->ok) return run->stderr_text.empty() ? std::string(failure) : std::move(run->stderr_text);
  const std::string joined = std::string(unicode::trim(unicode::lossy(run->stdout_bytes))) + "\n" + run->stderr_text;
  return op_output(std::string(unicode::trim(joined)));
}

std::optional<std::string> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// "sub/./x" → first component "sub"; "./.git/x" → ".git".
std::string_view first_component(std::string_view rel) {
  for (;;) {
    const auto slash = rel.find('/');
    const auto piece = rel.substr(0, slash);
    if (!piece.empty() && piece != ".") return piece;
    if (slash == std::string_view::npos) return {};
    rel.remove_prefix(slash + 1);
  }
}

}  // namespace

asio::awaitable<OpResult> init(std::string root_text) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  auto out = co_await text_call(root, argv("init"));
  if (!out) co_return out;
  co_return Json(nullptr);
}

asio::awaitable<OpResult> stage(std::string root_text, std::vector<std::string> paths) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  auto args = argv("add");
  if (paths.empty()) {
    for (const char* a : {"-A", "--", "."}) args.emplace_back(a);
  } else {
    auto rels = rel_paths(root, paths);
    if (!rels) co_return std::move(rels).error();
    args.push_back("--");
    args.insert(args.end(), rels->begin(), rels->end());
  }
  auto out = co_await text_call(root, std::move(args));
  if (!out) co_return out;
  co_return Json(nullptr);
}

asio::awaitable<OpResult> unstage(std::string root_text, std::vector<std::string> paths) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  auto head = co_await run_git(root, argv("rev-parse", "--verify", "-q", "HEAD"), 10);
  const bool has_head = head && head->ok;
  std::vector<std::string> rels;
  if (!paths.empty()) {
    auto valid = rel_paths(root, paths);
    if (!valid) co_return std::move(valid).error();
    rels = std::move(*valid);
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
  auto out = co_await text_call(root, std::move(args));
  if (!out) co_return out;
  co_return Json(nullptr);
}

asio::awaitable<OpResult> discard(std::string root_text, std::string path) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  auto rel = repo_rel_path(root, path);
  if (!rel) co_return std::move(rel).error();
  // Discarding is for one entry: never the whole project, never the repository's own store.
  const auto first = first_component(*rel);
  if (first.empty() || first == ".git") co_return std::string("Không thể xóa mục này.");

  auto tracked = co_await run_git(root, argv("ls-files", "--error-unmatch", "--", *rel), 10);
  if (tracked && tracked->ok) {
    auto out = co_await text_call(root, argv("checkout", "--", *rel));
    if (!out) co_return out;
    co_return Json(nullptr);
  }

  // Not tracked: the entry itself goes (a link is removed as a link, never what it points to).
  auto again = workspace::validate_root(root.string());
  if (!again) co_return std::move(again).error();
  auto entry = workspace::resolve_entry_in_root(*again, *rel);
  if (!entry) co_return Json(nullptr);
  if (workspace::rel_display(*again, *entry).empty()) co_return std::string("Không thể xóa mục này.");
  const auto ec = project::remove_entry(*entry);
  if (ec && ec != std::errc::no_such_file_or_directory) co_return ec.message();
  co_return Json(nullptr);
}

asio::awaitable<OpResult> diff(std::string root_text, std::string path, bool staged) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  auto rel = repo_rel_path(root, path);
  if (!rel) co_return std::move(rel).error();
  // "./" makes the pathspec relative to the project folder, which may lie below the repository's top.
  const std::string in_head = "HEAD:./" + *rel;
  const std::string in_index = ":./" + *rel;

  auto to_json = [](std::optional<std::string> v) { return v ? Json(std::move(*v)) : Json(nullptr); };
  Json before = nullptr;
  Json after = nullptr;
  if (staged) {
    before = to_json(co_await git_show(root, in_head));
    after = to_json(co_await git_show(root, in_index));
  } else {
    auto index_version = co_await git_show(root, in_index);
    if (!index_version) index_version = co_await git_show(root, in_head);
    before = to_json(std::move(index_version));
    auto again = workspace::validate_root(root.string());
    if (!again) co_return std::move(again).error();
    if (auto file = workspace::resolve_in_root(*again, *rel, true)) {
      std::error_code ec;
      if (!fs::is_directory(*file, ec)) {
        if (auto bytes = read_bytes(*file)) after = unicode::lossy(*bytes);
      }
    }
  }
  Json result = Json::object();
  result["path"] = *rel;
  result["before"] = std::move(before);
  result["after"] = std::move(after);
  co_return result;
}

asio::awaitable<OpResult> commit(std::string root_text, std::string message, bool auto_stage_all) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  const std::string text(unicode::trim(message));
  if (text.empty()) co_return std::string("Hãy nhập nội dung commit trước.");
  if (auto_stage_all) {
    auto st = co_await run_git(root, argv("status", "--porcelain=v1", "-z", "--", "."), 15);
    if (!st) co_return std::move(st).error();
    const auto lists = parse_porcelain(st->stdout_bytes);
    if (lists.staged.empty() && !lists.changes.empty()) {
      auto added = co_await text_call(root, argv("add", "-A", "--", "."));
      if (!added) co_return added;
    }
  }
  auto out = co_await git_stdout(root, argv("commit", "-m", text));
  if (!out) co_return std::move(out).error();
  co_return op_output(std::string(unicode::trim(*out)));
}

asio::awaitable<OpResult> pull(std::string root_text) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  co_return op_result(co_await run_git(root, argv("pull"), 120), "git pull thất bại.");
}

asio::awaitable<OpResult> push(std::string root_text) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  auto upstream = co_await run_git(root, argv("rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"), 10);
  if (upstream && upstream->ok) co_return op_result(co_await run_git(root, argv("push"), 120), "git push thất bại.");

  auto remote_out = co_await git_stdout(root, argv("remote"));
  const auto remotes = nonempty_lines(remote_out ? *remote_out : std::string());
  if (remotes.empty()) co_return std::string("Repo chưa gắn remote (VD: git remote add origin <url>).");
  auto head = co_await git_stdout(root, argv("symbolic-ref", "--short", "HEAD"));
  const std::string branch = head ? std::string(unicode::trim(*head)) : std::string("main");
  co_return op_result(co_await run_git(root, argv("push", "-u", "--", remotes.front(), branch), 120),
                      "git push thất bại.");
}

asio::awaitable<OpResult> checkout(std::string root_text, std::string branch, bool create) {
  auto checked = repo_root(root_text);
  if (!checked) co_return std::move(checked).error();
  const fs::path root = std::move(*checked);
  const std::string name(unicode::trim(branch));
  if (name.empty() || name.front() == '-' || name.find(' ') != std::string::npos) {
    co_return std::string("Tên nhánh không hợp lệ.");
  }
  // "--" after the name: a branch name that is also a file name never means "restore that file".
  auto args = create ? argv("checkout", "-b", name, "--") : argv("checkout", name, "--");
  auto out = co_await text_call(root, std::move(args));
  if (!out) co_return out;
  co_return Json(nullptr);
}

}  // namespace pelko::git
