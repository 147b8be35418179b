#include "support/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace pelko::log {
namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;
spdlog::level::level_enum g_level = spdlog::level::info;

spdlog::sink_ptr sink_locked() {
  if (!g_sink) {
    spdlog::color_mode mode = spdlog::color_mode::automatic;
    if (const char* style = std::getenv("PELKO_LOG_STYLE")) {
      const std::string s = style;
      if (s == "always") mode = spdlog::color_mode::always;
      if (s == "never") mode = spdlog::color_mode::never;
    }
    g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    if (const char* level = std::getenv("PELKO_LOG")) {
      const auto parsed = spdlog::level::from_str(level);
      // from_str answers "off" for unknown names; only honour "off" when asked for by name.
      if (parsed != spdlog::level::off || std::string(level) == "off") g_level = parsed;
    }
  }
  return g_sink;
}

}  // namespace

void init() {
  std::lock_guard lock(g_mutex);
  sink_locked();
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
  std::string name = "pelko_desktop_lib";
  if (!module.empty()) {
    name += "::";
    name += module;
  }
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, sink_locked());
  logger->set_level(g_level);
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %v");
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace pelko::log
