/*
 * Drives the bridge with an MCP client library through a node script, against a real server
 * started with start_server. A helper thread stands in for the app: it holds tool calls from the
 * server's queue until two have arrived, then answers them in reverse order. The script prints one
 * JSON summary of what the client saw: server info, capabilities, tool names, the write tool's
 * required fields, call results, ping and an unknown method's error code. The test checks that
 * summary field by field.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "bridge/server.hpp"
#include "helpers/fixtures.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

namespace pelko::bridge {
namespace {

using namespace std::chrono_literals;

const char* const kExe = pelko::testing::app_exe();

TEST(BridgeWithMcpClient, OfficialClientListsAndCallsToolsConcurrently) {
  // The node fixture is optional; without it, the test is skipped, not failed.
  if (!testing::fixture_installed("mcp-client")) GTEST_SKIP() << "run scripts/install-fixtures.sh";
  runtime::Runtime rt(2, 1);
  auto [tx, calls] = runtime::queue<BridgeCall>();
  auto server = start_server(rt.executor(), std::move(tx));
  ASSERT_TRUE(server.ok());

  // Both calls are held until both have arrived, then answered in reverse order.
  std::thread answering([&calls = calls] {
    std::vector<BridgeCall> held;
    while (held.size() < 2) {
      // Gives up after 30 s without a call, so the join below cannot hang.
      auto call = calls.recv_blocking_for(30s);
      if (!call) return;
      held.push_back(std::move(*call));
    }
    // Answering newest first shows that replies need not follow the order of the calls.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
      it->reply.send(it->tool == "read_file" ? ToolReply{true, "1: hello"} : ToolReply{false, "NO_MATCH: no file"});
  });

  platform::Command cmd;
  cmd.program = "node";
  cmd.args = {(testing::fixture_dir("mcp-client") / "drive-bridge.mjs").string(), kExe, server->pipe_name,
              server->token};
  // Blocks until the script exits or its 60 s limit runs out.
  auto run =
      boost::asio::co_spawn(rt.executor(), platform::run_output(std::move(cmd), 60s), boost::asio::use_future).get();
  // Joined before any ASSERT can return, so the thread never outlives the calls it reads.
  answering.join();
  ASSERT_TRUE(run.ok());
  auto seen = json::parse(run->out);
  ASSERT_TRUE(seen.ok()) << run->out << run->err;
  EXPECT_FALSE(seen->contains("error")) << (*seen)["error"];
  EXPECT_EQ((*seen)["server"], Json({{"name", "pelko-workspace"}, {"version", "1.0.3"}}));
  EXPECT_EQ((*seen)["capabilities"], Json({{"tools", {{"listChanged", false}}}}));
  EXPECT_EQ((*seen)["tools"], Json({"workspace_info", "list_dir", "glob", "grep", "read_file", "write_file",
                                    "edit_file", "delete_path", "move_path", "run_command", "get_diff"}));
  EXPECT_EQ((*seen)["requiredOfWrite"], Json({"path", "content", "expected_sha256"}));
  EXPECT_EQ((*seen)["calls"][0], Json({{"content", {{{"type", "text"}, {"text", "1: hello"}}}}, {"isError", false}}));
  EXPECT_EQ((*seen)["calls"][1],
            Json({{"content", {{{"type", "text"}, {"text", "NO_MATCH: no file"}}}}, {"isError", true}}));
  EXPECT_EQ((*seen)["ping"], Json::object());
  // An unknown method is reported with the method-not-found code.
  EXPECT_EQ((*seen)["unknown"], -32601);
}

}  // namespace
}  // namespace pelko::bridge
