#pragma once
// `run_output` for plain threads (the blocking pool, sync commands): runs the command to its end on a private
// event loop and returns the captured output.
#include "platform/process.hpp"

namespace pelko::platform {

Result<Output> run_output_blocking(Command cmd, std::optional<std::chrono::milliseconds> limit,
                                   std::size_t max_bytes = 64u << 20);

}  // namespace pelko::platform
