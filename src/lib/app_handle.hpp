#pragma once
// What the core may ask of the front end that hosts it (the desktop window or the headless driver): broadcast an
// event to the page, show the main window, end the process. Every call is safe from any thread.
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace pelko::lib {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Broadcasts a native event; the payload is a JSON text.
  virtual void emit_text(std::string_view event, std::string payload_json) = 0;

  void emit(std::string_view event, const Json& payload) { emit_text(event, json::dump(payload)); }
  void emit(std::string_view event, const OrderedJson& payload) { emit_text(event, json::dump(payload)); }

  // Shows and focuses the main window (nothing without a window).
  virtual void show_main_window() {}
  // Ends the process with the status, at once.
  virtual void exit(int status);
};

// An AppHandle that drops every event (for tests and tools that need none).
class NullAppHandle final : public AppHandle {
 public:
  void emit_text(std::string_view, std::string) override {}
};

}  // namespace pelko::lib
