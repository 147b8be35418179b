#pragma once
// The user this process runs as, and the machine it runs on.
#include <sys/types.h>

#include <optional>
#include <string>

namespace pelko::platform {

// The effective user id: the owner that files and peers are checked against.
uid_t user_id();

// The home folder the account database gives the user (not $HOME), or none.
std::optional<std::string> account_home();

// The machine's hardware name as the kernel reports it ("x86_64", "aarch64").
std::string machine_name();

// Whether OpenGL here can only be drawn in software: the machine has no GPU that programs may draw with (no DRM
// render node, /dev/dri/renderD*), or Mesa is told to draw in software (LIBGL_ALWAYS_SOFTWARE).
bool software_gl_only();

}  // namespace pelko::platform
