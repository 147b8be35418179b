#include "support/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace pelko::log {
namespace {

// spdlog's logger with one more entry point: a call's text and its already captured arguments, formatted and
// written as spdlog's own templated calls do (the same level checks, the same error handling).
class FormattingLogger : public spdlog::logger {
 public:
  using spdlog::logger::logger;

  void write(spdlog::level::level_enum level, fmt::string_view text, fmt::format_args args) {
    const bool log_enabled = should_log(level);
    const bool traceback_enabled = tracer_.enabled();
    if (!log_enabled && !traceback_enabled) return;
    try {
      spdlog::memory_buf_t buf;
      fmt::detail::vformat_to(buf, text, args);
      spdlog::details::log_msg msg(spdlog::source_loc{}, name_, level, spdlog::string_view_t(buf.data(), buf.size()));
      log_it_(msg, log_enabled, traceback_enabled);
    } catch (const std::exception& ex) {
      err_handler_(ex.what());
    } catch (...) {
      err_handler_("Rethrowing unknown exception in logger");
      throw;
    }
  }
};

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

void Logger::write(Level level, fmt::string_view text, fmt::format_args args) const {
  // Every logger named by get() is made there, as a FormattingLogger.
  static_cast<FormattingLogger&>(*logger_).write(static_cast<spdlog::level::level_enum>(level), text, args);
}

void init() {
  std::lock_guard lock(g_mutex);
  sink_locked();
}

Logger get(std::string_view module) {
  std::string name = "pelko_desktop_lib";
  if (!module.empty()) {
    name += "::";
    name += module;
  }
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(name)) return Logger(std::move(existing));
  auto logger = std::make_shared<FormattingLogger>(name, sink_locked());
  logger->set_level(g_level);
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %v");
  spdlog::register_logger(logger);
  return Logger(std::move(logger));
}

void flush_all() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

}  // namespace pelko::log
