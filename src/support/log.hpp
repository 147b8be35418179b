#pragma once
// One process-wide logger writing to standard error. The level comes from PELKO_LOG (trace, debug, info, warn,
// error, off; default info) and colour from PELKO_LOG_STYLE (auto, always, never). Each module logs under its own
// target: log::get() is "pelko_desktop_lib", log::get("gateway") is "pelko_desktop_lib::gateway".
//
// A call checks its format string against its arguments where it is compiled (fmt's format_string), and hands
// both, type-erased, to log.cpp, which formats and writes them exactly as spdlog's own calls do: the units that
// log read fmt's core alone, not spdlog's headers, and instantiate nothing of spdlog's.
#include <fmt/core.h>

#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace pelko::log {

// The same values as spdlog's levels.
enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

class Logger {
 public:
  explicit Logger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

  template <class... Args>
  void trace(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::trace, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::debug, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void info(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::info, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::warn, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void error(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::error, text, fmt::make_format_args(args...));
  }

  // The spdlog logger behind it (its level, its sinks).
  spdlog::logger& backend() const { return *logger_; }

 private:
  void write(Level level, fmt::string_view text, fmt::format_args args) const;

  std::shared_ptr<spdlog::logger> logger_;
};

// Installs the logger; a second call changes nothing.
void init();

Logger get(std::string_view module = {});

// Writes out whatever every logger still holds (before the process is replaced or ends abruptly).
void flush_all();

}  // namespace pelko::log
