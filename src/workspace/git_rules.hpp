#pragma once
// git under SafeAuto. The git commands of the safe list run unasked only in forms known to be safe, read word by word
// against lists of what is known: each subcommand's options that only format or limit what it prints (anything else
// asks), and revisions that start from a branch, a tag, a remote branch or HEAD and peel to commits, the objects the
// repository check itself walks (an object name, a pseudo-ref such as ORIG_HEAD, a tag of a blob or a tree asks).
// Then one check of the repository for the whole line, and the environment that both the check's git and the line's
// git run in, so the line reads the repository as the check did.
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "workspace/policy.hpp"

namespace pelko::workspace::tools {

// What the git commands of a line may print: nothing of the repository, names only (commits, branches, the status's
// file names), or the content of files and their changes.
enum class GitReach { None, Names, Content };

// What the git commands of one line reach and name, gathered as the line is read.
struct GitUse {
  GitReach reach = GitReach::None;
  // The ref names the revisions start from, as written ("main", "HEAD", "origin/main", "v1.2").
  std::vector<std::string> ref_names;
};

// One git command of the safe list (`words[0]` is "git"), its words as git receives them: adds what it reaches and
// the ref names its revisions start from to `use`, or says why it is not safe in this form (an empty text when
// nothing more precise than "not known to be safe" is said). A word naming an existing entry from the working
// folder is a path to git (git refuses a word that is both a path and a revision); the caller judges every word as
// a path as it does for every command.
std::optional<std::string> read_git_command(const std::vector<std::string>& words, const CommandPlace* place,
                                            GitUse& use);

// Once the whole line is read: why the repository makes the line's git commands unsafe, or nothing. git's top level
// from the working folder must be the project root, the repository may borrow no objects from another
// (objects/info/alternates), every ref name must resolve to a branch, a tag, a remote branch or HEAD that peels to a
// commit, and for commands that print content no path of the index or of any commit reachable from a ref or a
// reflog may be denied. Runs git (blocking).
std::optional<std::string> git_repository_reason(const WorkspacePolicy& policy, const CommandPlace* place,
                                                 const GitUse& use);

// The environment git runs in for the check and for a line that runs unasked: no configuration but the
// repository's own (no system or user file, no GIT_ variable of the app's), no replace objects, submodules shown
// short, and the index and the repository left as they are.
void set_git_as_judged(platform::Command& cmd);

}  // namespace pelko::workspace::tools
