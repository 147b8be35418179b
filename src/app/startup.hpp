#pragma once
// Process entry and start-up, shared by the desktop app and the headless driver (`process_main`, app/core.hpp).
// The front end supplies what needs a window: the event loop, and whether one instance runs per user.
#include <optional>
#include <string>
#include <vector>

#include "app/core.hpp"

namespace pelko::app {

// The bridge switch: exactly "--mcp-bridge" as the first argument.
bool is_bridge_invocation(const std::vector<std::string>& args);

// What the command line asks to be printed instead of starting ("--help", "-h" or "--version" anywhere after the
// program name), or nothing.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

// An option the executable does not know (an argument starting with "-" other than "--help", "-h", "--version" and
// the test build's "--automation"), refused with the usage text rather than ignored: the text for standard error,
// after which the process ends with status 2 and starts nothing. Nothing when every option is known.
std::optional<std::string> command_line_refusal(const std::vector<std::string>& args);

// Why the app must not start, in the user's words: a PELKO_PROFILE that is set but not a valid name (never silently
// replaced by the default profile, which holds the user's real data and keyring), or a data folder that cannot be
// written. Nothing when start-up may go on.
std::optional<std::string> start_up_refusal();

// Start-up: logger, profile lock, HTTP client, state, keep-awake thread, the single-instance hand-over (with the
// launch's arguments), then the front end. Returns the status.
int run(Frontend& frontend, const std::vector<std::string>& args);

}  // namespace pelko::app
