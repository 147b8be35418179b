#pragma once
// Shared set-up for driving the fake agents (tests/fixtures/agents) through the adapters: a work folder, a record
// folder for the agent, a bridge server whose calls the test answers, and event collection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "bridge/server.hpp"
#include "cli/events.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "support/json.hpp"

namespace pelko::cli::testing_support {

using namespace std::chrono_literals;

inline const char* const kBridgeExe = pelko::testing::app_exe();

inline std::string fake_agent(const char* name) { return std::string(PELKO_FIXTURES_DIR) + "/agents/" + name; }

struct AgentRig {
  runtime::Runtime rt{2, 2};
  pelko::testing::TempDir work;
  pelko::testing::TempDir home;  // the agent's record folder (CLAUDE_CONFIG_DIR / CODEX_HOME)
  EventSender events;
  EventReceiver received;
  runtime::Receiver<bridge::BridgeCall> calls;
  bridge::BridgeServer server;
  std::filesystem::path mcp_config;

  explicit AgentRig(const char* home_var) {
    ::setenv(home_var, home.path().c_str(), 1);
    if (std::string_view(home_var) == "CODEX_HOME") pelko::testing::fake_codex_home(home.path());
    ::setenv("PELKO_BRIDGE_EXE", kBridgeExe, 1);
    auto [tx, rx] = runtime::queue<CliEvent>();
    events = std::move(tx);
    received = std::move(rx);
    auto [call_tx, call_rx] = runtime::queue<bridge::BridgeCall>();
    calls = std::move(call_rx);
    auto started = bridge::start_server(rt.executor(), std::move(call_tx));
    EXPECT_TRUE(started.ok());
    server = std::move(*started);
    auto written = bridge::write_mcp_config(work.path(), server);
    EXPECT_TRUE(written.ok());
    mcp_config = *written;
  }

  void scenario(const Json& s) const { home.write("scenario.json", json::dump(s)); }

  // The next event, failing the test after the limit.
  CliEvent next(std::chrono::milliseconds limit = 20s) {
    auto e = received.recv_blocking_for(limit);
    EXPECT_TRUE(e.has_value()) << "no event in time";
    return e ? std::move(*e) : CliEvent(Thinking{});
  }
  std::string next_json(std::chrono::milliseconds limit = 20s) { return json::dump(to_json(next(limit))); }
  // Events until (and with) the first turn end.
  std::vector<std::string> until_turn_end() {
    std::vector<std::string> out;
    for (int i = 0; i < 100; ++i) {
      auto e = next();
      out.push_back(json::dump(to_json(e)));
      if (std::holds_alternative<TurnCompleted>(e) || std::holds_alternative<TurnFailed>(e)) break;
    }
    return out;
  }
  // Answers the next tool call the agent makes.
  bridge::BridgeCall answer_call(bool ok, std::string content) {
    auto call = calls.recv_blocking_for(30s);
    EXPECT_TRUE(call.has_value()) << "no tool call";
    if (!call) return {};
    call->reply.send(bridge::ToolReply{ok, std::move(content)});
    return std::move(*call);
  }
};

inline Json read_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return json::parse(text).value_or(Json());
}

inline bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(p)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace pelko::cli::testing_support
