#pragma once
// One snapshot of the repository at a project folder, as the git panel shows it: whether it is a working tree,
// branch, local branches, first remote, ahead/behind, staged and unstaged changes, the last twelve commits.
// When the project is a subfolder of a repository, change paths are given relative to the project folder and only
// changes inside it are listed.
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::git {

boost::asio::awaitable<Result<Json>> status(std::string root);

// "12 3" → ahead 12, behind 3; a missing or unreadable count is 0.
std::pair<std::uint64_t, std::uint64_t> parse_ahead_behind(std::string_view text);

}  // namespace pelko::git
