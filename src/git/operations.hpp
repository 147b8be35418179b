#pragma once
// The git panel's actions on the repository at a project folder. Each takes the project folder as the page sent
// it, checks it first, and answers a JSON value or one text for the user. Paths from the page are file names to
// git, never patterns; "everything" means everything inside the project folder. git is never started inside a
// nested repository (status, staging and commits count a nested repository by its commit only), a discard acts on
// the entry as written (never through a link, never a repository's store or a nested repository's folder), a diff
// never blocks on a FIFO and shows no side over 2 MiB (`reason` says why a side is missing), and a commit message
// goes to git through standard input; when a commit fails, what it staged by itself is taken back.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "git/failures.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::git {

// A failure's text is shown to the user as it is, or, for the known failures of commit, pull and push,
// "<CODE>|<git's text>" (git/failures.hpp).
using OpResult = Result<Json>;

inline constexpr std::string_view cannot_discard_text = "Không thể xóa mục này.";
inline constexpr std::string_view nul_message_text = "Nội dung commit không được chứa ký tự NUL.";
// The unstaged diff of a folder (an untracked one, as status names it).
inline constexpr std::string_view untracked_folder_text =
    "Đây là một thư mục mới: Git chưa theo dõi file nào bên trong. Stage (+) để thêm cả thư mục vào Git.";

boost::asio::awaitable<OpResult> init(std::string root);
boost::asio::awaitable<OpResult> stage(std::string root, std::vector<std::string> paths);
boost::asio::awaitable<OpResult> unstage(std::string root, std::vector<std::string> paths);
boost::asio::awaitable<OpResult> discard(std::string root, std::string path);
boost::asio::awaitable<OpResult> diff(std::string root, std::string path, bool staged);
// With an identity, it is first written into the repository's own configuration.
boost::asio::awaitable<OpResult> commit(std::string root, std::string message, bool auto_stage_all,
                                        std::optional<Identity> identity = std::nullopt);
boost::asio::awaitable<OpResult> pull(std::string root);
boost::asio::awaitable<OpResult> push(std::string root);
boost::asio::awaitable<OpResult> checkout(std::string root, std::string branch, bool create);

}  // namespace pelko::git
