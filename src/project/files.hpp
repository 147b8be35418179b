#pragma once
// The project panel's file commands over a project folder: check the folder, list one folder level, read and
// write a file's text, create, rename and delete entries. Every call checks the folder again and confines every
// path to it; results are JSON values and failures are texts for the user. Rename and delete act on an entry
// itself: a link is renamed or removed as a link, never what it points to. Writes, moves and deletes act through
// the opened folder that holds the entry (files/confine.hpp) and never touch a repository's ".git" store; a
// save replaces the file through a new one, so a failed save leaves the old content whole.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "files/confine.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::project {

// A command's answer, or its refusal: a text for the user (Error::text).
using Answer = Result<Json>;

// The canonical project folder, or the root check's message.
Result<std::filesystem::path> project_root(std::string_view root);

// {root (canonical), name, writable (whether this user may write into the folder)}, or the root check's message.
Answer check(std::string_view root);
// One folder level as its JSON text, written as json::dump would write it: what the command hands over. list_dir is
// the same listing read back as a value.
Result<json::JsonText> list_dir_text(std::string_view root, std::string_view path);
Answer list_dir(std::string_view root, std::string_view path);
Answer read_file(std::string_view root, std::string_view path);
Answer write_file(std::string_view root, std::string_view path, std::string_view content);
Answer create_entry(std::string_view root, std::string_view path, bool is_dir);
Answer rename_entry(std::string_view root, std::string_view from, std::string_view to);
Answer delete_entry(std::string_view root, std::string_view path);

// Opens the project folder in the desktop's file manager; the opener is the platform's unless a test gives one.
using FolderOpener = std::function<Status(const std::filesystem::path&)>;
Answer reveal(std::string_view root, const FolderOpener& opener);

// Refusals of the hardened commands.
inline constexpr std::string_view git_store_write_text = "Không thể ghi vào thư mục .git.";
inline constexpr std::string_view git_store_move_text = "Không thể di chuyển mục này.";
inline constexpr std::string_view read_only_text = "File này chỉ đọc – không thể lưu.";
// A path longer than the commands take (files::max_input_bytes): the folder holds it, but it cannot be opened here.
inline constexpr std::string_view path_too_long_text =
    "Đường dẫn của mục này dài hơn 1.024 byte – ứng dụng không mở được mục ở sâu như vậy.";
// A file command given a folder.
inline constexpr std::string_view folder_text = "Đây là thư mục.";
using files::not_regular_text;
using files::too_large_reason;

// Sizes at which files are not shown.
using files::max_shown_bytes;
inline constexpr std::size_t binary_probe_bytes = 8000;

// True when a zero byte occurs among the first `probe` bytes and the bytes do not begin with a byte-order mark.
bool looks_binary(std::string_view bytes, std::size_t probe);

}  // namespace pelko::project
