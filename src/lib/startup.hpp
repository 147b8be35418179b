#pragma once
// Process entry and start-up, shared by the desktop app and the headless driver. The front end supplies what needs
// a window: the single-instance hand-over and the event loop.
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::lib {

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

// `main` of both executables: the bridge client for "--mcp-bridge", otherwise run(frontend).
int process_main(int argc, char** argv, Frontend& frontend);

// Start-up: logger, profile lock, HTTP client, state, keep-awake thread, then the front end. Returns the status.
int run(Frontend& frontend);

}  // namespace pelko::lib
