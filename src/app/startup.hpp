#pragma once
// Process entry and start-up, shared by the desktop app and the headless driver. The front end supplies what needs
// a window: the single-instance hand-over and the event loop.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::app {

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Called only without a profile: hands this launch over to a running instance. True when one took over; the
  // process then ends with status 0.
  virtual bool hand_over_to_running_instance() { return false; }
  // Runs the front end until the application ends; returns the process status.
  virtual int run(std::shared_ptr<state::AppState> state, runtime::Runtime& runtime) = 0;
};

// The bridge switch: exactly "--mcp-bridge" as the first argument.
bool is_bridge_invocation(const std::vector<std::string>& args);

// What the command line asks to be printed instead of starting ("--help", "-h" or "--version" anywhere after the
// program name), or nothing.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

// Why the app must not start, in the user's words: a PELKO_PROFILE that is set but not a valid name (never silently
// replaced by the default profile, which holds the user's real data and keyring), or a data folder that cannot be
// written. Nothing when start-up may go on.
std::optional<std::string> start_up_refusal();

// `main` of both executables: the bridge client for "--mcp-bridge", otherwise run(frontend).
int process_main(int argc, char** argv, Frontend& frontend);

// Start-up: logger, profile lock, HTTP client, state, keep-awake thread, then the front end. Returns the status.
int run(Frontend& frontend);

}  // namespace pelko::app
