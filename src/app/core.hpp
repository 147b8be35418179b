#pragma once
// The core as a front end sees it: the one header of the application that the desktop window and the headless
// driver include (the build gives them no other). A front end hands `process_main` its `Frontend`; start-up then
// builds the core and runs the front end with it. Through the `Core` the front end calls commands by name, receives
// the core's events, asks what the close button and the tray do, and hands later launches over.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace pelko::lib {
class AppHandle;
}
namespace pelko::platform {
class SingleInstance;
}
namespace pelko::runtime {
class Runtime;
}
namespace pelko::state {
struct AppState;
}

namespace pelko::app {

// The tray menu's items, by id.
inline constexpr std::string_view kTrayOpen = "open";
inline constexpr std::string_view kTrayPause = "pause";
inline constexpr std::string_view kTrayQuit = "quit";

// The answer to one call: resolved with the JSON text of its result, or rejected with one text. Made only by
// `resolved` and `rejected` (and by the core from a command's own answer).
class [[nodiscard]] Answer {
 public:
  static Answer resolved(const Json& value) { return Answer(true, json::dump(value)); }
  static Answer rejected(std::string text) { return Answer(false, std::move(text)); }

  bool ok() const { return ok_; }
  // The result's JSON text or the rejection text, moved out: what the caller receives together with ok().
  std::string take_text() && { return std::move(text_); }

 private:
  friend class Core;
  Answer(bool ok, std::string text) : text_(std::move(text)), ok_(ok) {}

  std::string text_;
  bool ok_ = false;
};

// Receives one call's answer, exactly once, on any thread.
using AnswerFn = std::function<void(Answer answer)>;

// What the core asks of its front end. Every call may come from any thread.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // A native event for the page; the payload is a JSON text.
  virtual void event(std::string_view name, std::string payload_json) = 0;
  // Shows and focuses the main window (nothing without one).
  virtual void show_window() {}
  // Ends the app with the status; without a window of its own to close, the process ends at once (`Core::end`).
  virtual void quit(int status);
};

class Core {
 public:
  Core(std::shared_ptr<state::AppState> state, runtime::Runtime& runtime,
       std::unique_ptr<platform::SingleInstance> instance);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The one subscriber of the core's events and requests; set before the first call (until then they find
  // nobody: events are dropped, `quit` ends the process at once).
  void subscribe(std::shared_ptr<Subscriber> subscriber);

  // Calls the command `name` with its arguments. `answer` is called exactly once, on any thread: for a command
  // that runs on the calling thread before this returns, for one that runs on the task runtime when it finishes. A
  // name that is no command is rejected at once with the text of `not_found`.
  void call(std::string_view name, Json args, AnswerFn answer) const;
  // The rejection of a name that is neither a command nor one of the front end's own services.
  static Answer not_found(std::string_view name);

  // The profile's data folder (the window keeps the page's storage in it).
  std::filesystem::path data_folder() const;

  // The close rule: true when closing the main window must put it away instead of ending the app, because the
  // seller has registered agents and is taking customers.
  bool hide_on_close() const;
  // A choice from the tray menu, by item id (kTray*); unknown ids do nothing.
  void tray_item(std::string_view id) const;

  // Only when this launch holds the single-instance guard (see `Frontend::single_instance`): starts answering later
  // launches. `take` runs on a thread of the guard's own and says whether the app takes the launch, which then
  // ends; the front end brings its window forward with `second_launch` when it does.
  void serve_later_launches(std::function<bool()> take);
  // A later launch was taken: the main window comes forward.
  void second_launch() const;

  // The answer a native dialog takes instead of being shown: only in a test build, when PELKO_TEST_DIALOG_ANSWERS
  // names a file of answers (see app/test_dialogs.hpp); otherwise nothing, and the real dialog is shown. Runs on the
  // window's thread.
  static std::optional<Json> test_dialog_answer(std::string_view kind, const Json& args);

  // Ends the process at once with the status: the logs are flushed first, and no static destructor runs to race
  // the task and pool threads that are still working. Never returns.
  static void end(int status);

 private:
  class Handle;

  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<Handle> handle_;
  runtime::Runtime& runtime_;
  // Last, so that its thread has ended before anything it may reach goes.
  std::unique_ptr<platform::SingleInstance> instance_;
};

// A front end: the desktop window or the headless driver.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // True for a front end of which one runs per user: without a profile, a launch while one already runs hands its
  // arguments and working folder over to it and ends with status 0.
  virtual bool single_instance() const { return false; }
  // Runs the front end until the application ends; returns the process status.
  virtual int run(Core& core) = 0;
  // Says why the app does not start (a text for the user): on standard error, and where the front end has a screen,
  // also where a user who started it from a launcher sees it. Returns once the user has read it.
  virtual void refuse(const std::string& text);
};

// `main` of both executables: the MCP bridge client for "--mcp-bridge", the answer to "--help" or "--version",
// otherwise start-up and then the front end.
int process_main(int argc, char** argv, Frontend& frontend);

}  // namespace pelko::app
