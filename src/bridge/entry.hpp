#pragma once
#include <string>

namespace pelko::bridge {

// The MCP bridge client's entry: serves the agent over standard input and output, passing tool calls to the
// seller app through the socket named by `pipe`. Returns the process status: 0 on a clean end, 1 after writing
// "pelko bridge error: ..." to standard error, 2 when its runtime cannot be built.
int main_entry_runtime(const std::string& pipe, const std::string& token);

}  // namespace pelko::bridge
