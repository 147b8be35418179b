#pragma once
// The one directory walker of the application: depth first, each folder's entries in the order the file system
// lists them (nothing is sorted), hidden entries included, links never followed, every entry named ".git" left
// out with everything below it, and the ignore files of a source tree honoured the way git honours them:
//   - ".gitignore" files of the walked folders and of the start's ancestors up to the repository's top, the
//     repository's "info/exclude" and the user's global excludes file (core.excludesFile, else
//     $XDG_CONFIG_HOME/git/ignore): only inside a git repository (a folder holding a ".git" entry);
//   - ".ignore" files of the walked folders and of all the start's ancestors: always.
// The deepest file that has an opinion decides, ".ignore" before ".gitignore" before "info/exclude" before the
// global file; within a file the last matching line wins, and "!" lines re-include. An ignored folder is not
// entered, so nothing below it can be re-included. Unreadable folders and entries are passed over in silence.
#include <functional>
#include <string>
#include <string_view>

namespace pelko::walk {

enum class EntryType { File, Dir, Symlink, Other };

struct Entry {
  const std::string& path;  // absolute: the start joined with the entry's relative path by "/"
  std::string_view name;    // the entry's own file name
  EntryType type;           // of the entry itself (a link is a Symlink, whatever it points to)
  int depth;                // 1 for the start folder's own entries
  int dir_fd;               // the open folder that holds the entry, valid during the call only
};

struct WalkOptions {
  int max_depth = 0;  // how many levels below the start to report; 0 means no limit
  bool honour_ignore_files = true;
  bool skip_git = true;  // leave out every entry named ".git"
  // Called for every entry that survives the rules above; false leaves it out and does not enter it.
  std::function<bool(const Entry&)> filter;
  // The start folder, already open (the walk takes it over); -1 opens the start path.
  int start_fd = -1;
};

// Walks below `start` (an absolute folder path; the start itself is not reported) and calls `visit` for each
// entry in walk order; `visit` returns false to end the walk at once.
void walk(const std::string& start, const WalkOptions& options, const std::function<bool(const Entry&)>& visit);

// The path of the user's global git excludes file, or the empty text when there is none configured or default.
std::string global_excludes_file();

}  // namespace pelko::walk
