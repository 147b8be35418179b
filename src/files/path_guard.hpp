#pragma once
// The path guard: every path text that the remote agent (or the project panel) names goes through here before it
// touches the disk. `validate_root` checks the folder offered as a project root and returns its canonical form;
// `resolve_in_root` turns a relative path text into an absolute path that lies inside that root, or refuses it with
// an Error whose text is the one-line refusal the agent reads and whose detail is the PathGuardError; `rel_display` is
// the "/"-separated relative path that results and policy tests show.
//
// Linux rules: the canonical form is realpath(3) (every link, "." and ".." resolved); containment is tested
// component by component on the exact bytes (paths are case-sensitive); "\" is an ordinary file-name character.
// The answers describe the disk at the moment of the call; code that then opens the path should do so beneath
// the root (platform/beneath.hpp) so that a link swapped in afterwards cannot lead outside.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::files {

enum class PathGuardKind { Outside, Invalid, NotFound };

struct PathGuardError {
  PathGuardKind kind;
  std::string text;  // the caller's input, unchanged (for Invalid possibly followed by a reason)
};

// The folder's canonical form, or one refusal whose text is shown as it is: the system's own error when it cannot
// be canonicalised, otherwise one of the Vietnamese sentences for a non-folder, "/", the home folder itself or a
// system folder.
Result<std::filesystem::path> validate_root(std::string_view folder);

// `root` must be a value returned by validate_root. With `must_exist` the named path must exist; without it only
// its deepest existing ancestor must (so new files can be named). Refuses input over 1024 bytes or holding a
// NUL (Invalid), absolute input and any ".." component (Outside), a path whose existing part resolves outside
// the root (Outside) and, with `must_exist`, a missing path (NotFound). The empty input and "." name the root.
inline constexpr std::size_t max_input_bytes = 1024;
Result<std::filesystem::path> resolve_in_root(const std::filesystem::path& root, std::string_view input,
                                              bool must_exist);

// Like resolve_in_root with `must_exist`, but the last component is not resolved: the result names the entry
// itself (a link stays the link). Used where the entry, not what it points to, is acted on (delete, move).
Result<std::filesystem::path> resolve_entry_in_root(const std::filesystem::path& root, std::string_view input);

// The refusal of `input`: text path_error_text, detail the PathGuardError.
Error path_error(PathGuardKind kind, std::string input);
std::string path_error_text(const PathGuardError& error);

// `path` relative to `root`, components joined by "/"; empty for the root itself and for a path outside it.
std::string rel_display(const std::filesystem::path& root, const std::filesystem::path& path);

// `path` relative to `root` as its raw bytes (for opening beneath the root); empty as for rel_display.
std::string rel_bytes(const std::filesystem::path& root, const std::filesystem::path& path);

// True when `path` is `root` or lies below it, compared component by component on the exact bytes.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace pelko::files
