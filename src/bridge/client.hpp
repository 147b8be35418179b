#pragma once
// The bridge process: an MCP server over standard input and output that the agent starts as its workspace server.
// It answers ping, initialize and tools/list itself and forwards every tools/call through the seller app's bridge
// socket, answering the agent when the reply comes back (calls run concurrently).
#include <chrono>
#include <functional>
#include <string>

#include "support/error.hpp"

namespace pelko::bridge {

struct ClientOptions {
  int in_fd = 0;
  int out_fd = 1;
  std::chrono::milliseconds call_limit{660000};
  // What happens when the app closes the socket: by default the process ends at once with status 0.
  std::function<void()> on_socket_closed;
};

// Serves until standard input ends (success) or an error: connecting, writing, reading standard input.
Status run(const std::string& pipe, const std::string& token, ClientOptions options = {});

// The answer text the agent gets when a call is not answered in time.
inline constexpr const char* kUnansweredText = "WORKSPACE_UNAVAILABLE: the user's workspace did not respond in time.";

}  // namespace pelko::bridge
