#pragma once
// The agent probe: runs an installed agent once, exactly as a rental would (same adapter, same bridge, same event
// set), on a throw-away work folder with a fixed test prompt, answers its tool calls with a canned workspace and
// reports step by step whether the agent can serve rentals safely.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/detection.hpp"
#include "support/json.hpp"

namespace pelko::probe {

struct ProbeStep {
  std::string key;
  std::string label;
  bool ok = false;
  std::optional<std::string> detail;
};

struct ProbeReport {
  std::string provider_code;
  std::string version;
  bool logged_in = false;
  bool probe_passed = false;
  std::optional<std::string> failure_reason;
  Json capabilities = Json::object();
  std::vector<std::string> models;
  std::vector<ProbeStep> steps;
};

// The report's JSON record, fields in their fixed order.
OrderedJson to_json(const ProbeReport& report);

inline constexpr char kTestPrompt[] =
    "This is an automated capability check. Call the `workspace_info` tool exactly once, then reply with the single "
    "word OK.";
inline constexpr char kTurnId[] = "probe";
// What every tool call of the agent is answered with.
inline constexpr char kCannedWorkspace[] = "os: Linux\nproject: pelko-probe\nentries:\nREADME.md";

struct ProbeOptions {
  std::chrono::milliseconds limit{120000};  // from the hand-over of the test turn
  // Counts the limit from the first tool call instead: a probe that must time out after its call was seen, however
  // long a loaded machine takes to start the agent (tests).
  bool limit_from_first_call = false;
};

// Appends the "start" step with the message and makes the report the one of a probe that ended before its agent
// ran.
ProbeReport push_step(ProbeReport report, std::string message);

// Probes the detected agent. Never fails: every problem is part of the report.
boost::asio::awaitable<ProbeReport> run(cli::CliInstall install, std::vector<std::string> quota_patterns,
                                        ProbeOptions options);

}  // namespace pelko::probe
