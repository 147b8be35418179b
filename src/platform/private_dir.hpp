#pragma once
// A folder for this user alone: the runtime folders that hold the app's sockets and lock.
#include <filesystem>
#include <string_view>

#include "support/error.hpp"

namespace pelko::platform {

// What ensure_private_dir does with a folder of this user that others may open.
enum class OpenToOthers {
  tighten,  // its mode becomes 0700
  refuse,   // the error "folder open to other users"
};

// Makes the folder `dir` (its parent must exist) with mode 0700, or checks the one already there. The folder is
// opened without following a link and everything after that acts on the opened folder, never again on the path, so
// nothing can be swapped in between: a link, anything but a folder and another user's folder are refused.
Status ensure_private_dir(const std::filesystem::path& dir, OpenToOthers open_to_others);

// The app's private runtime folder `name` (the single-instance lock and socket, the bridge's sockets, the tray's
// icon): in $XDG_RUNTIME_DIR, or without one in "/tmp/pelko-<uid>", a short path whatever TMPDIR says, since a
// socket's path must fit in 108 bytes. Each folder is made 0700, and refused when it is a link, not a folder, another
// user's, or open to others: the app never makes one so, and tightening it afterwards would keep whatever others
// put there meanwhile (a socket a later launch would hand its arguments to).
Result<std::filesystem::path> private_runtime_dir(std::string_view name);

}  // namespace pelko::platform
