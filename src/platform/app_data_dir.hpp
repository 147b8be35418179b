#pragma once
// The profile and the per-user data folder. A profile (PELKO_PROFILE, ASCII letters and digits only) gives one
// machine several independent installations side by side.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace pelko::platform {

// The profile name, read afresh from the environment at every call; any invalid value counts as none.
std::optional<std::string> profile_name();

// The longest profile name: the data folder's name "Pelko-<profile>" must fit in a file name (255 bytes).
inline constexpr std::size_t kMaxProfileLength = 255 - 6;

// True when the text is a valid profile name (non-empty, ASCII letters and digits only, at most kMaxProfileLength).
bool is_valid_profile(const std::string& name);

// "Pelko" or "Pelko-<profile>" under the user's data folder (the temporary folder when there is none). Created,
// private to the user, at every call; a creation failure is ignored and the path returned all the same.
std::filesystem::path app_data_dir();

}  // namespace pelko::platform
