#pragma once
// The bridge process: an MCP server over standard input and output that the agent starts as its workspace server.
// It answers ping, initialize and tools/list itself and forwards every tools/call through the seller app's bridge
// socket, answering the agent when the reply comes back (calls run concurrently).
#include <chrono>
#include <cstddef>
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

// The longest answer line an agent takes: the MCP client that agents build on reads no more than 10 MiB of a line
// (what it holds of the line so far plus one read of the pipe, up to 64 KiB) and drops its server, and with it every
// tool, when more comes. A larger result is answered as a failure that says why, so the agent can ask for less.
inline constexpr std::size_t kMaxAnswerLine = (10u << 20) - (64u << 10);

// The failure an agent gets instead of a result of `bytes` bytes that would not fit in one answer.
std::string too_large_text(std::size_t bytes);

// The answer text the agent gets when a call is not answered in time.
inline constexpr const char* kUnansweredText = "WORKSPACE_UNAVAILABLE: the user's workspace did not respond in time.";

}  // namespace pelko::bridge
