/*
 * Validates the profile name taken from the environment and builds the per-user data folder from
 * it, creating that folder at every call.
 */
#include "platform/app_data_dir.hpp"

#include <cstdlib>

#include "platform/data_dir.hpp"

namespace pelko::platform {

bool is_valid_profile(const std::string& name) {
  // For example, "work2" is valid, while "work-2" (hyphen) and "" are rejected.
  if (name.empty() || name.size() > kMaxProfileLength) return false;
  for (unsigned char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::optional<std::string> profile_name() {
  const char* v = std::getenv("PELKO_PROFILE");
  if (!v) return std::nullopt;
  std::string name(v);
  if (!is_valid_profile(name)) return std::nullopt;
  return name;
}

std::filesystem::path app_data_dir() {
  const auto profile = profile_name();
  const std::string folder = profile ? "Pelko-" + *profile : "Pelko";
  const auto base = platform::user_data_base();
  // When there is no user data folder, the temporary folder is the base.
  std::filesystem::path dir = (base ? *base : platform::temp_base()) / folder;
  platform::create_private_dir(dir);
  return dir;
}

}  // namespace pelko::platform
