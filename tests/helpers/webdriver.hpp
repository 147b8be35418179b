#pragma once
// Drives the real app window through WebKitWebDriver (W3C WebDriver over HTTP) under the test display. The app
// must be a test build; it is started by the driver with "--automation".
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "helpers/process.hpp"
#include "support/json.hpp"

namespace pelko::testing {

// Why the real window cannot be driven here (the stand-in page is embedded, no display, no WebKitWebDriver), or
// empty when it can.
std::string real_window_unavailable();

// The first fault a sanitizer build of the app reported in its log (AddressSanitizer, LeakSanitizer or
// UndefinedBehaviorSanitizer), from the start of the report's line and at most `limit` characters; empty when the
// log holds none.
std::string sanitizer_report(const std::string& log, std::size_t limit = 20000);

// Skips the test when the real window cannot be driven.
#define PELKO_NEEDS_REAL_WINDOW() \
  if (const std::string why = ::pelko::testing::real_window_unavailable(); !why.empty()) GTEST_SKIP() << why

class WebDriverSession {
 public:
  // Starts the driver and a session of the app with these environment additions. Check ok() before use.
  explicit WebDriverSession(const EnvOverrides& env);
  // Ends the session and the app; a sanitizer's report in the app's log then fails the test (a fault found while
  // the app ends, or one no step of the test noticed).
  ~WebDriverSession();

  bool ok() const { return !session_.empty(); }
  const std::string& failure() const { return failure_; }

  // The command's "value", or nullopt on a WebDriver error (kept in last_error()).
  std::optional<Json> get(const std::string& path);
  std::optional<Json> post(const std::string& path, const Json& body);
  // Runs a script in the page; `async` scripts finish by calling their last argument, which is waited for by asking
  // the page (never on WebDriver's script limit, which the app's own work could pass on a busy machine) for up to
  // kAsyncScriptLimit, a bound for a hang only.
  std::optional<Json> execute(const std::string& script, bool async = false);
  static constexpr std::chrono::seconds kAsyncScriptLimit{600};
  // Polls the script until it returns true or the time-out passes.
  bool wait_until(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  const std::string& last_error() const { return last_error_; }
  // What the driver and the app it started printed so far (the app's log).
  std::string output() const { return driver_->output(); }
  // The app process the driver started (0 when there is none).
  pid_t app_pid() const;

 private:
  std::optional<Json> request(const std::string& method, const std::string& path, const std::string& body);

  std::unique_ptr<Process> driver_;
  std::string base_;
  std::string session_;
  std::string failure_;
  std::string last_error_;
  unsigned async_scripts_ = 0;
};

}  // namespace pelko::testing
