#pragma once
// Lines appended to a file only this user may read (the journal). A whole file for this user alone is written by
// files::write_private.
#include <filesystem>
#include <string_view>

#include "support/error.hpp"

namespace pelko::platform {

// Appends `line` (ending in a line feed) to the file `path` in one write (created for this user only when missing),
// so that lines appended by other writers stay whole. When the file's last line was cut short (no line feed at its
// end), a line feed goes first, so the new line is whole on its own. The error names the step that failed ("open",
// "write"); a write that the disk refused half way is a failure.
Status append_private_line(const std::filesystem::path& path, std::string_view line);

}  // namespace pelko::platform
