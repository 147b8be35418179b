#pragma once
// Pieces of a rented session played between real apps on one machine: an app process (pelko-headless) with its own
// home, data folder and keyring profile against the fake marketplace; a seller among them whose agent is a fake
// claude or codex on PATH reaching the buyer's folder through the bridge; and the lines of the fake agents'
// scenarios (tests/fixtures/agents).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/agent_fixture.hpp"
#include "helpers/fake_relay.hpp"
#include "helpers/headless.hpp"
#include "helpers/identity.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::testing {

// Lines of a fake agent's scenario.
namespace agent_script {
inline Json out(const Json& v) { return Json{{"out", v}}; }
inline Json call(const std::string& tool, const Json& args) {
  return Json{{"call", {{"name", tool}, {"arguments", args}}}};
}
inline Json claude_text(const std::string& text) {
  return out({{"type", "stream_event"},
              {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}});
}
inline Json claude_answer(const std::string& text) {
  return out({{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}});
}
inline Json codex_answer(const std::string& text) {
  return out({{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", text}}}});
}
}  // namespace agent_script

// Points the marketplace's sessions at the relay.
inline void use_relay(Marketplace& market, const FakeRelay& relay) {
  std::string base = relay.url("");
  base.pop_back();
  market.post("sessions", Json{{"relayUrl", base}});
}

// A pelko-headless app with its own home, data folder and profile (so its own keyring entries).
struct HeadlessApp {
  TempDir home;
  std::string profile = fresh_profile();
  std::unique_ptr<Headless> app;
  std::vector<Json> seen;  // every event taken so far, as {name, payload}

  using Env = std::map<std::string, std::optional<std::string>>;
  // `extra` gives the variables that depend on the app's home folder.
  explicit HeadlessApp(const Marketplace& market, const std::function<Env(const std::filesystem::path&)>& extra = {}) {
    Env env = extra ? extra(home.path()) : Env{};
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home.path() / "data").string();
    env["PELKO_PROFILE"] = profile;
    env["PELKO_API_URL"] = market.url() + "/";
    app = std::make_unique<Headless>(std::move(env));
  }
  Headless* operator->() { return app.get(); }
  std::filesystem::path data() const { return home.path() / "data" / ("Pelko-" + profile); }

  // The next event of that name whose payload has that kind and passes the check. The bound is long: only a
  // failing test waits it out, and a busy machine holds a seller's steps back for many seconds.
  Json until(
      const std::string& name, const std::string& kind,
      const std::function<bool(const Json&)>& ok = [](const Json&) { return true; },
      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto e = left.count() > 0 ? app->wait_event(name, left) : std::nullopt;
      if (!e) {
        // What the app did meanwhile says whether the step never came or came otherwise (a failed start, …).
        Json taken = Json::array();
        for (const auto& s : seen)
          if (s["name"] == name) taken.push_back(s["payload"]);
        ADD_FAILURE() << "no " << name << " " << kind << " within " << limit.count() << " ms; " << name
                      << " events taken: " << taken.dump() << "\nthe app's log:\n"
                      << app->stderr_text();
        return Json();
      }
      seen.push_back(Json{{"name", name}, {"payload", *e}});
      if ((*e)["kind"] == kind && ok((*e)["payload"])) return (*e)["payload"];
    }
  }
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
  explicit SellerApp(const Marketplace& market)
      : HeadlessApp(market, [](const std::filesystem::path& home) {
          return Env{{"PATH", fixture_dir("agents").string() + ":/usr/bin:/bin"},
                     {"CLAUDE_CONFIG_DIR", (home / "agent").string()},
                     {"CODEX_HOME", (home / "agent").string()},
                     {"PELKO_BRIDGE_EXE", cli::testing_support::kBridgeExe}};
        }) {}

  std::filesystem::path agent_dir() const { return home.path() / "agent"; }
  // What the agent plays next (read when it starts).
  void scenario(const Json& s) { home.write("agent/scenario.json", json::dump(s)); }

  // Signs in, probes the provider's agent with the scenario `probe` and registers the machine, so the marketplace
  // hands its sessions to this app. Check with ASSERT_NO_FATAL_FAILURE.
  void go_online(const std::string& provider_code, const Json& probe, const SellerAccount& account = {}) {
    scenario(probe);
    auto login = app->call("login", {{"email", account.email}, {"password", account.password}, {"totp", account.totp}});
    ASSERT_TRUE(login.ok) << login.error;
    auto probed = app->call("cli_probe", {{"providerCode", provider_code}}, std::chrono::seconds(60));
    ASSERT_TRUE(probed.ok) << probed.error;
    ASSERT_EQ(probed.result["probePassed"], true) << probed.result.dump();
    auto registered = app->call("seller_register", {{"displayName", "Máy B"}, {"reports", {probed.result}}});
    ASSERT_TRUE(registered.ok) << registered.error;
    ASSERT_EQ(app->call("seller_state").result["sources"][0]["status"], "Available");
  }
};

}  // namespace pelko::testing
