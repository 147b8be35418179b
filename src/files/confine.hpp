#pragma once
// Acting on a project folder's entries as they really are. The path guard (files/path_guard.hpp) resolves a
// path from the page; the helpers here then act on that resolved form through an opened folder, never on an
// absolute path that could change between the check and the act:
//   - the folder that holds the entry is opened beneath the root without following any link on the way, so a
//     folder swapped for a link meanwhile makes the act fail instead of landing elsewhere;
//   - removal goes down with the *at calls and never follows a link;
//   - a repository's store (".git" in any letter case, as git itself treats it) is never written, moved or removed
//     through the panel, and a name that is not valid UTF-8 (shown to the page with U+FFFD in it) is never
//     mistaken for the file whose name really holds U+FFFD.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/beneath.hpp"
#include "support/error.hpp"

namespace pelko::files {

// True when a piece of `rel` (split at "/" and at "\") is ".git" in any letter case.
bool has_git_piece(std::string_view rel);

// Refuses (with lossy_name_text) a path whose pieces, as the page wrote them, stand for a name that is not valid
// UTF-8 in its folder (that name shown with U+FFFD); succeeds when the path names what it says.
Status lossy_name_refusal(const std::filesystem::path& root, std::string_view rel);
inline constexpr std::string_view lossy_name_text =
    "Tên file không phải UTF-8 hợp lệ – không thể thao tác trên file này.";

// A name that is not valid UTF-8 as a listing's path gives it: each byte outside a valid sequence as U+FFFD and
// its two upper-case hexadecimal digits, and each U+FFFD of the name itself as its three bytes written so, so that no
// two such names give one text. A valid name is returned as it is.
std::string listed_name(std::string_view name);

// An entry ready to act on: its folder, opened exactly where the guard resolved it, and its own name there.
struct OpenedEntry {
  platform::UniqueFd dir;
  std::string name;
};

// `entry` is a guarded path below `root` whose folder part is canonical (resolve_in_root or
// resolve_entry_in_root). Fails with the system's error; a link on the way fails (it was swapped in meanwhile).
Result<OpenedEntry> open_entry(const std::filesystem::path& root, const std::filesystem::path& entry);

// Removes `name` in `dir`: a real folder with everything below it, anything else (a file, a link) alone, never
// following a link. Stops at the first failure (the system's error); what was removed before it stays removed.
Status remove_at(int dir, const std::string& name);

// True when the folder `name` in `dir` is or holds a repository store (".git" in any letter case at any depth).
// Links are not followed.
bool holds_repository(int dir, const std::string& name);

// The system's text for an errno value.
std::string os_text(int err);

// What the panel and the diff say about a file they do not show, and the size beyond which they do not.
inline constexpr std::string_view not_regular_text = "Đây không phải là file thông thường.";
inline constexpr std::string_view too_large_reason = "File lớn hơn 2 MB – không hiển thị.";
inline constexpr std::uint64_t max_shown_bytes = 2 * 1024 * 1024;

// A file as a diff shows it: its bytes, or why they are not shown (not_regular_text, too_large_reason), or neither
// when there is nothing to show (missing, a folder, unreadable).
struct ShownFile {
  std::optional<std::string> bytes;
  std::optional<std::string> reason;
};

// Reads `rel` beneath `root` for a diff: opened once (links followed only while they stay beneath the root, never
// blocking on a FIFO or a device), checked through that descriptor, and read to at most max_shown_bytes + 1 bytes,
// so a file that grows or is swapped meanwhile is never read whole.
ShownFile read_shown_file(const std::filesystem::path& root, std::string_view rel);

}  // namespace pelko::files
