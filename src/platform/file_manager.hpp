#pragma once
// Shows a folder in the desktop's file manager (whatever application the desktop has for folders), without
// waiting for it.
#include <filesystem>
#include <string>

#include "support/error.hpp"

namespace pelko::platform {

// The failure's text is the desktop's own message.
Status open_folder(const std::filesystem::path& folder);

}  // namespace pelko::platform
