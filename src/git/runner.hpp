#pragma once
// The project panel's one way of starting git: `git -C <root> -c core.quotepath=false -c safe.bareRepository=explicit
// <args>`, no shell, standard input from /dev/null, both outputs captured whole, under a time-out after which the
// panel stops waiting (git is left to finish by itself). Failures are single Vietnamese texts for the user.
//
// Every call gets GIT_TERMINAL_PROMPT=0 (fail instead of asking for credentials) and GIT_LITERAL_PATHSPECS=1 (a
// path the page sends is a file name, never a glob or pathspec magic), and git refuses to treat a folder as a bare
// repository unless told so, so files planted in the project (HEAD, config, objects/) cannot make git run what a
// planted config names.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace pelko::git {

// The outcome of one git process that ran to its end.
struct GitRun {
  std::string stdout_bytes;      // unchanged
  bool ok = false;               // exit code 0
  std::string stderr_text;       // decoded lossily, trimmed
  bool stdout_overflow = false;  // more than RunOptions::stdout_limit bytes came; stdout_bytes holds the first ones
};

struct RunOptions {
  // For the status poll: GIT_OPTIONAL_LOCKS=0, so a refresh never holds index.lock while a commit wants it.
  bool no_optional_locks = false;
  // English messages (LC_ALL=C, no LANGUAGE), for the one step that reads git's wording.
  bool c_locale = false;
  // Bytes written to git's standard input (then closed); without them standard input is /dev/null.
  std::optional<std::string> input;
  // Standard output beyond this many bytes is read and dropped, and the run reports `stdout_overflow`.
  std::size_t stdout_limit = std::numeric_limits<std::size_t>::max();
};

// The failures are errors whose text is the Vietnamese text shown to the user as it is.
using GitResult = Result<GitRun>;
// A text, or the failure.
using TextResult = Result<std::string>;

inline constexpr int stdout_timeout_s = 30;
inline constexpr int show_timeout_s = 15;

boost::asio::awaitable<GitResult> run_git(std::filesystem::path root, std::vector<std::string> args, int timeout_s,
                                          RunOptions options = {});

// run_git with 30 seconds, narrowed to standard output as text; a non-zero exit is git's error output, or
// "git <first argument> thất bại" when git wrote none.
boost::asio::awaitable<TextResult> git_stdout(std::filesystem::path root, std::vector<std::string> args,
                                              RunOptions options = {});

// `git show <spec>` (15 seconds) as text; nothing on any failure.
boost::asio::awaitable<std::optional<std::string>> git_show(std::filesystem::path root, std::string spec);

// git_show bounded: a version longer than `limit` bytes is not returned (`too_large` says so).
struct ShownVersion {
  std::optional<std::string> text;
  bool too_large = false;
};
boost::asio::awaitable<ShownVersion> git_show_bounded(std::filesystem::path root, std::string spec, std::size_t limit);

// The validated project folder, or the root check's message.
Result<std::filesystem::path> repo_root(std::string_view root);

// A path from the page checked and made relative with "/" separators (trimmed); refuses empty, absolute and ".."
// paths, anything the path guard refuses, and a text that stands for a name that is not valid UTF-8 (shown with
// U+FFFD) beside a file whose name it would otherwise mean. The path need not exist.
TextResult repo_rel_path(const std::filesystem::path& root, std::string_view path);

// An argument list from texts. (Coroutines build their lists with this rather than a braced list, which GCC 12
// mis-compiles inside a coroutine.)
template <class... T>
std::vector<std::string> argv(T&&... texts) {
  std::vector<std::string> v;
  v.reserve(sizeof...(T));
  (v.emplace_back(std::forward<T>(texts)), ...);
  return v;
}

// The texts of the runner's failures. An argument holding a NUL byte is refused whole: it would reach git cut short.
std::string start_failure_text(std::string_view system_error);
inline constexpr std::string_view nul_argument_text = "Không thể truyền ký tự NUL cho git.";
inline constexpr std::string_view timeout_text = "Lệnh git bị quá thời gian chờ.";

}  // namespace pelko::git
