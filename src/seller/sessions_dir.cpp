#include "seller/sessions_dir.hpp"

#include "platform/app_data_dir.hpp"
#include "platform/private_dir.hpp"

namespace pelko::seller {

namespace {

void remove_everything_in(const std::filesystem::path& parent) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    std::filesystem::remove_all(it->path(), rm);
  }
}

}  // namespace

std::filesystem::path sessions_dir() {
  auto dir = platform::app_data_dir() / "sessions";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::filesystem::path agent_homes_dir() {
  auto dir = platform::app_data_dir() / "agent-homes";
  (void)platform::ensure_private_dir(dir, platform::OpenToOthers::tighten);
  return dir;
}

void sweep_leftovers() {
  // A token Codex refreshed in a run that the crash cut short is lost with it (the seller signs in again).
  remove_everything_in(agent_homes_dir());
  remove_everything_in(sessions_dir());
}

}  // namespace pelko::seller
