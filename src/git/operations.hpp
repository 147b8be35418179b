#pragma once
// The git panel's actions on the repository at a project folder. Each takes the project folder as the page sent
// it, checks it first, and answers a JSON value or one text for the user. Paths from the page are file names to
// git, never patterns; "everything" means everything inside the project folder.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::git {

using OpResult = Result<Json, std::string>;

boost::asio::awaitable<OpResult> init(std::string root);
boost::asio::awaitable<OpResult> stage(std::string root, std::vector<std::string> paths);
boost::asio::awaitable<OpResult> unstage(std::string root, std::vector<std::string> paths);
boost::asio::awaitable<OpResult> discard(std::string root, std::string path);
boost::asio::awaitable<OpResult> diff(std::string root, std::string path, bool staged);
boost::asio::awaitable<OpResult> commit(std::string root, std::string message, bool auto_stage_all);
boost::asio::awaitable<OpResult> pull(std::string root);
boost::asio::awaitable<OpResult> push(std::string root);
boost::asio::awaitable<OpResult> checkout(std::string root, std::string branch, bool create);

}  // namespace pelko::git
