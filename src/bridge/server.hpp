#pragma once
// The seller app's side of the MCP bridge: a local socket with a random name and a random session token, one per
// seller session or agent probe. The bridge process connects, proves the token in its first line, then sends one
// line per tool call; each call goes to the owner's queue as a BridgeCall, whose reply is written back as one line.
// The MCP configuration file tells Claude Code how to start the bridge process.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::bridge {

struct ToolReply {
  bool ok = false;
  std::string content;
};

struct BridgeCall {
  std::string id;                           // the bridge process's call id; empty when the line had none
  std::string tool;                         // as the agent gave it; empty when absent or not a text
  Json args;                                // as received; {} when the line had none
  runtime::OneShotSender<ToolReply> reply;  // answer once, or drop: the agent then gets "WORKSPACE_UNAVAILABLE"
};

struct StopSignal {};

struct BridgeServer {
  std::string pipe_name;             // the socket's full path
  std::string token;                 // 48 lower-case hex digits
  runtime::Sender<StopSignal> stop;  // a signal, or dropping it, stops accepting (served connections go on)
};

struct ServerOptions {
  std::chrono::milliseconds hello_limit{5000};
};

// Starts listening and spawns the accept loop on `ex` (a multi-threaded executor is fine).
Result<BridgeServer> start_server(boost::asio::any_io_executor ex, runtime::Sender<BridgeCall> calls,
                                  ServerOptions options = {});

// The executable that serves the bridge: PELKO_BRIDGE_EXE when set (even empty), else this executable.
Result<std::string> exe_path();

// Writes "pelko-mcp.json" (0600) into the work folder and returns its path.
Result<std::filesystem::path> write_mcp_config(const std::filesystem::path& work_folder, const BridgeServer& server);

// The longest line a connection reads; a longer one is skipped (before the token is proven: the connection ends).
inline constexpr std::size_t kMaxCallLine = 64u << 20;
inline constexpr std::size_t kMaxHelloLine = 64u << 10;

}  // namespace pelko::bridge
