#pragma once
// Pieces of a rented session played between real apps on one machine: an app process (pelko-headless) with its own
// home, data folder and keyring profile against the fake marketplace; a seller among them whose agent is a fake
// claude or codex on PATH reaching the buyer's folder through the bridge; and the lines of the fake agents'
// scenarios (tests/fixtures/agents). The bodies are in rented_road.cpp, compiled once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/fake_relay.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/headless.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::testing {

// Lines of a fake agent's scenario.
namespace agent_script {
Json out(const Json& v);
Json call(const std::string& tool, const Json& args);
Json claude_text(const std::string& text);
Json claude_answer(const std::string& text);
Json codex_answer(const std::string& text);
}  // namespace agent_script

// Points the marketplace's sessions at the relay.
void use_relay(Marketplace& market, const FakeRelay& relay);

// A pelko-headless app with its own home, data folder and profile (so its own keyring entries).
struct HeadlessApp {
  TempDir home;
  std::string profile;
  std::unique_ptr<Headless> app;
  std::vector<Json> seen;  // every event taken so far, as {name, payload}

  using Env = std::map<std::string, std::optional<std::string>>;
  // `extra` gives the variables that depend on the app's home folder.
  explicit HeadlessApp(const Marketplace& market, const std::function<Env(const std::filesystem::path&)>& extra = {});
  Headless* operator->() { return app.get(); }
  std::filesystem::path data() const { return home.path() / "data" / ("Pelko-" + profile); }

  // The next event of that name whose payload has that kind and passes the check. The bound is long: only a
  // failing test waits it out, and a busy machine holds a seller's steps back for many seconds.
  Json until(
      const std::string& name, const std::string& kind,
      const std::function<bool(const Json&)>& ok = [](const Json&) { return true; },
      std::chrono::milliseconds limit = std::chrono::seconds(60));
};

// A seller's sign-in: bob, the fake marketplace's own seller, unless a test adds another account.
struct SellerAccount {
  std::string email = "bob@example.com";
  std::string password = "hunter2";
  std::string totp = "123456";
};

// The seller's app: its agents are the fake ones on PATH, keeping their records and reading their scenario in
// agent_dir().
struct SellerApp : HeadlessApp {
  explicit SellerApp(const Marketplace& market);

  std::filesystem::path agent_dir() const { return home.path() / "agent"; }
  // What the agent plays next (read when it starts).
  void scenario(const Json& s);

  // The sessions the app runs (as its dashboard lists them) and the agents' work folders it keeps.
  Json live_sessions();
  std::vector<std::string> work_folders() const;

  // Signs in, probes the provider's agent with the scenario `probe` and registers the machine, so the marketplace
  // hands its sessions to this app. Check with ASSERT_NO_FATAL_FAILURE.
  void go_online(const std::string& provider_code, const Json& probe, const SellerAccount& account = {});
};

}  // namespace pelko::testing
