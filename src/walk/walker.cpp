#include "walk/walker.hpp"

#include <cstdlib>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/run_blocking.hpp"
#include "walk/ignore_rules.hpp"

namespace pelko::walk {
namespace {

// An entry's kind as the walk reports it.
EntryType entry_type(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::File:
      return EntryType::File;
    case platform::FileKind::Folder:
      return EntryType::Dir;
    case platform::FileKind::Link:
      return EntryType::Symlink;
    case platform::FileKind::Other:
    case platform::FileKind::Unknown:
      break;
  }
  return EntryType::Other;
}

struct Level {
  std::string dir;  // absolute, without a trailing "/" (the file-system root is "")
  IgnoreRules dot_ignore;
  IgnoreRules gitignore;
  IgnoreRules exclude;  // info/exclude, only on a level that holds ".git"
  bool has_git = false;
  bool in_repo = false;  // this folder or one above it holds ".git"
};

// The folder whose "info/exclude" belongs to the repository whose ".git" entry is at `dot_git`.
std::string common_git_dir(const std::string& dot_git) {
  auto st = platform::stat_path(dot_git);
  if (!st) return {};
  if (S_ISDIR(st->st_mode)) return dot_git;
  // A ".git" file points elsewhere ("gitdir: <path>"), as in linked worktrees and submodules.
  auto rules_text = [](const std::string& path) {
    std::string text;
    auto fd = platform::open_path(path, O_RDONLY);
    if (!fd) return text;
    char buf[4096];
    auto n = platform::read_some(fd->get(), buf, sizeof buf);
    if (n) text.assign(buf, *n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
  };
  std::string line = rules_text(dot_git);
  if (!line.starts_with("gitdir: ")) return {};
  std::string gitdir = line.substr(8);
  auto parent = dot_git.substr(0, dot_git.rfind('/'));
  if (!gitdir.starts_with("/")) gitdir = parent + "/" + gitdir;
  std::string common = rules_text(gitdir + "/commondir");
  if (common.empty()) return gitdir;
  return common.starts_with("/") ? common : gitdir + "/" + common;
}

Level make_level(std::string dir, bool has_git, bool has_gitignore, bool has_dot_ignore, bool parent_in_repo,
                 bool honour) {
  Level level;
  level.dir = std::move(dir);
  level.has_git = has_git;
  level.in_repo = parent_in_repo || has_git;
  if (!honour) return level;
  if (has_dot_ignore) level.dot_ignore = IgnoreRules::read_file(level.dir + "/.ignore");
  if (has_gitignore) level.gitignore = IgnoreRules::read_file(level.dir + "/.gitignore");
  if (has_git) {
    auto common = common_git_dir(level.dir + "/.git");
    if (!common.empty()) level.exclude = IgnoreRules::read_file(common + "/info/exclude");
  }
  return level;
}

class Walker {
 public:
  Walker(const WalkOptions& options, const std::function<bool(const Entry&)>& visit)
      : options_(options), visit_(visit) {}

  void run(std::string start) {
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    if (start == "/") start.clear();
    if (options_.honour_ignore_files) {
      add_ancestors(start);
      auto global = global_excludes_file();
      if (!global.empty()) global_ = IgnoreRules::read_file(global);
    }
    platform::UniqueFd fd(options_.start_fd);
    if (!fd.valid()) {
      auto opened = platform::open_path(start.empty() ? "/" : start, O_RDONLY | O_DIRECTORY);
      if (!opened) return;
      fd = std::move(*opened);
    }
    walk_dir(std::move(fd), start, 1);
  }

 private:
  // The start's ancestors, outermost first, so that the stack reads from the root down to the walked folders.
  void add_ancestors(const std::string& start) {
    std::vector<std::string> dirs;
    std::string d = start;
    while (!d.empty()) {
      d = d.substr(0, d.rfind('/'));
      dirs.push_back(d);
    }
    bool in_repo = false;
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
      bool has_git = platform::entry_exists(*it + "/.git");
      stack_.push_back(make_level(*it, has_git, platform::entry_exists(*it + "/.gitignore"),
                                  platform::entry_exists(*it + "/.ignore"), in_repo, true));
      in_repo = stack_.back().in_repo;
    }
  }

  IgnoreMatch ignored(const std::string& path, bool is_dir) const {
    IgnoreMatch by_ignore = IgnoreMatch::None, by_gitignore = IgnoreMatch::None, by_exclude = IgnoreMatch::None;
    bool any_git = !stack_.empty() && stack_.back().in_repo;
    bool saw_git = false;
    const Level* repo_top = nullptr;
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      std::string_view rel = std::string_view(path).substr(it->dir.size() + 1);
      if (by_ignore == IgnoreMatch::None && !it->dot_ignore.empty()) by_ignore = it->dot_ignore.match(rel, is_dir);
      if (any_git && !saw_git) {
        if (by_gitignore == IgnoreMatch::None && !it->gitignore.empty())
          by_gitignore = it->gitignore.match(rel, is_dir);
        if (by_exclude == IgnoreMatch::None && !it->exclude.empty()) by_exclude = it->exclude.match(rel, is_dir);
      }
      if (it->has_git && !saw_git) repo_top = &*it;
      saw_git = saw_git || it->has_git;
    }
    if (by_ignore != IgnoreMatch::None) return by_ignore;
    if (by_gitignore != IgnoreMatch::None) return by_gitignore;
    if (by_exclude != IgnoreMatch::None) return by_exclude;
    if (any_git && repo_top && !global_.empty())
      return global_.match(std::string_view(path).substr(repo_top->dir.size() + 1), is_dir);
    return IgnoreMatch::None;
  }

  // A folder's entries as listed, but those whose kind could not be read: their names one after another in one
  // text, each ended by a NUL (so that it can be opened as it stands), rather than a string of its own each.
  struct Raw {
    std::size_t at;
    std::size_t size;
    EntryType type;
  };
  struct Listing {
    std::string names;
    std::vector<Raw> entries;
    std::string_view name(const Raw& r) const { return std::string_view(names).substr(r.at, r.size); }
    const char* c_name(const Raw& r) const { return names.c_str() + r.at; }
  };

  // `fd` is the open folder `dir`. Folders below are opened relative to it without following links, so a folder
  // swapped for a link while the walk runs cannot lead it elsewhere. Returns false when the visitor asked to stop.
  bool walk_dir(platform::UniqueFd fd, const std::string& dir, int depth) {
    Listing listing;
    auto listed = platform::list_folder(fd.get(), [&listing](std::string_view name, platform::FileKind kind) {
      if (kind == platform::FileKind::Unknown) return;
      listing.entries.push_back({listing.names.size(), name.size(), entry_type(kind)});
      listing.names.append(name).push_back('\0');
    });
    if (!listed) return true;
    bool has_git = false, has_gitignore = false, has_dot_ignore = false;
    for (const auto& r : listing.entries) {
      const std::string_view name = listing.name(r);
      has_git = has_git || name == ".git";
      has_gitignore = has_gitignore || name == ".gitignore";
      has_dot_ignore = has_dot_ignore || name == ".ignore";
    }
    bool parent_in_repo = !stack_.empty() && stack_.back().in_repo;
    stack_.push_back(
        make_level(dir, has_git, has_gitignore, has_dot_ignore, parent_in_repo, options_.honour_ignore_files));
    bool keep_going = true;
    std::string path;
    for (const auto& r : listing.entries) {
      const std::string_view name = listing.name(r);
      if (options_.skip_git && name == ".git") continue;
      path.assign(dir).append("/").append(name);
      const EntryType type = r.type;
      bool is_dir = type == EntryType::Dir;
      if (options_.honour_ignore_files && ignored(path, is_dir) == IgnoreMatch::Ignore) continue;
      Entry entry{path, name, type, depth, fd.get()};
      if (options_.filter && !options_.filter(entry)) continue;
      if (!visit_(entry)) {
        keep_going = false;
        break;
      }
      if (is_dir && (options_.max_depth == 0 || depth < options_.max_depth)) {
        auto child_fd = platform::open_at(fd.get(), listing.c_name(r), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!child_fd) continue;
        if (!walk_dir(std::move(*child_fd), path, depth + 1)) {
          keep_going = false;
          break;
        }
      }
    }
    stack_.pop_back();
    return keep_going;
  }

  const WalkOptions& options_;
  const std::function<bool(const Entry&)>& visit_;
  std::vector<Level> stack_;
  IgnoreRules global_;
};

std::string run_git_config() {
  platform::Command cmd;
  cmd.program = "git";
  cmd.args = {"config", "--global", "--type=path", "--get", "core.excludesFile"};
  cmd.cwd = "/";
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Null;
  auto run = platform::run_output_blocking(std::move(cmd), std::chrono::seconds(10), 1 << 16);
  if (!run || !run->status.success()) return {};
  std::string out = std::move(run->out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The files `git config --global` reads, as git finds them.
std::vector<std::string> global_config_files() {
  const char* forced = std::getenv("GIT_CONFIG_GLOBAL");
  if (forced) return {forced};
  std::vector<std::string> out;
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (home && *home) out.push_back(std::string(home) + "/.gitconfig");
  if (xdg && *xdg) out.push_back(std::string(xdg) + "/git/config");
  else if (home && *home) out.push_back(std::string(home) + "/.config/git/config");
  return out;
}

// Whether the user's global git configuration can name an excludes file. Most configurations never mention one
// (nor include another file that could), and then the answer needs no git process, which costs more than many
// folders of a walk. Anything that cannot be read for certain leaves the question to git.
bool global_config_may_name_excludes() {
  for (const auto& path : global_config_files()) {
    auto fd = platform::open_path(path, O_RDONLY);
    if (!fd) {
      const int err = errno_of(fd.error());
      if (err == ENOENT || err == ENOTDIR) continue;
      return true;
    }
    auto read = platform::read_up_to(fd->get(), std::string::npos);
    if (!read) return true;
    std::string text = std::move(*read);
    for (auto& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (text.find("excludesfile") != std::string::npos || text.find("include") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string global_excludes_file() {
  std::string configured = global_config_may_name_excludes() ? run_git_config() : std::string();
  if (!configured.empty()) return configured;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/git/ignore";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/git/ignore";
  return {};
}

void walk(const std::string& start, const WalkOptions& options, const std::function<bool(const Entry&)>& visit) {
  Walker(options, visit).run(start);
}

}  // namespace pelko::walk
