#pragma once
// One process-wide logger writing to standard error. The level comes from PELKO_LOG (trace, debug, info, warn,
// error, off; default info) and colour from PELKO_LOG_STYLE (auto, always, never). Each module logs under its own
// target: log::get() is "pelko_desktop_lib", log::get("gateway") is "pelko_desktop_lib::gateway".
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace pelko::log {

// Installs the logger; a second call changes nothing.
void init();

std::shared_ptr<spdlog::logger> get(std::string_view module = {});

}  // namespace pelko::log
