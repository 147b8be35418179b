/*
 * Builds the lines of fake-agent scenarios, points the marketplace at a relay, and starts
 * pelko-headless apps that each have their own home, data folder and profile. until() waits for
 * the app's events against one overall deadline and records each event it takes. SellerApp adds
 * the fake agents to PATH and their config folders under home/agent. go_online must write the
 * scenario before the probe, because the agent reads its scenario when it starts.
 */
#include "helpers/rented_road.hpp"

#include "helpers/identity.hpp"
#include "support/json.hpp"

namespace pelko::testing {

namespace agent_script {
// Each scenario line is one JSON object: `out` wraps a value the agent prints, and `call` holds a
// tool name with its arguments.
Json out(const Json& v) { return Json{{"out", v}}; }
Json call(const std::string& tool, const Json& args) { return Json{{"call", {{"name", tool}, {"arguments", args}}}}; }
Json claude_text(const std::string& text) {
  return out({{"type", "stream_event"},
              {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}});
}
Json claude_answer(const std::string& text) {
  return out({{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}});
}
Json codex_answer(const std::string& text) {
  return out({{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", text}}}});
}
}  // namespace agent_script

void use_relay(Marketplace& market, const FakeRelay& relay) {
  std::string base = relay.url("");
  // Drops the last character of the address for an empty path before the marketplace stores it, so
  // url("") must return at least one character.
  base.pop_back();
  market.post("sessions", Json{{"relayUrl", base}});
}

HeadlessApp::HeadlessApp(const Marketplace& market, const std::function<Env(const std::filesystem::path&)>& extra)
    : profile(fresh_profile()) {
  // extra runs first and the four variables below are set after it, so they override any entry of
  // the same name that extra returns.
  Env env = extra ? extra(home.path()) : Env{};
  env["HOME"] = home.path().string();
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  env["PELKO_PROFILE"] = profile;
  // The API address always gets a trailing slash appended.
  env["PELKO_API_URL"] = market.url() + "/";
  app = std::make_unique<Headless>(std::move(env));
}

Json HeadlessApp::until(const std::string& name, const std::string& kind, const std::function<bool(const Json&)>& ok,
                        std::chrono::milliseconds limit) {
  // The deadline is fixed once, so events that do not match still use up the limit; each wait gets
  // only the time left.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When no time is left, the call does not wait and goes straight to the failure report.
    auto e = left.count() > 0 ? app->wait_event(name, left) : std::nullopt;
    if (!e) {
      // What the app did meanwhile says whether the step never came or came otherwise (a failed start, …).
      Json taken = Json::array();
      for (const auto& s : seen)
        if (s["name"] == name) taken.push_back(s["payload"]);
      // ADD_FAILURE does not stop the test; the caller gets a null Json and goes on.
      ADD_FAILURE() << "no " << name << " " << kind << " within " << limit.count() << " ms; " << name
                    << " events taken: " << taken.dump() << "\nthe app's log:\n"
                    << app->stderr_text();
      return Json();
    }
    // Every event taken is recorded, matching or not, so a later timeout can list it.
    seen.push_back(Json{{"name", name}, {"payload", *e}});
    // An event of this name but another kind, or one whose payload fails ok, is dropped and the
    // loop waits again.
    if ((*e)["kind"] == kind && ok((*e)["payload"])) return (*e)["payload"];
  }
}

SellerApp::SellerApp(const Marketplace& market)
    : HeadlessApp(market, [](const std::filesystem::path& home) {
        // The fixture folder comes first on PATH, so the fake claude and codex are found before
        // any real ones.
        return Env{{"PATH", fixture_dir("agents").string() + ":/usr/bin:/bin"},
                   {"CLAUDE_CONFIG_DIR", (home / "agent").string()},
                   {"CODEX_HOME", fake_codex_home(home / "agent").string()},
                   {"PELKO_BRIDGE_EXE", app_exe()}};
      }) {}

// Writes home/agent/scenario.json, the same folder agent_dir() returns.
void SellerApp::scenario(const Json& s) { home.write("agent/scenario.json", json::dump(s)); }

Json SellerApp::live_sessions() {
  auto state = app->call("seller_state");
  // A failed call is reported without stopping the test and gives a null Json.
  EXPECT_TRUE(state.ok) << state.error;
  return state.ok ? state.result["sessions"] : Json();
}

std::vector<std::string> SellerApp::work_folders() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload, a missing sessions folder gives an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(data() / "sessions", ec))
    names.push_back(entry.path().filename().string());
  return names;
}

void SellerApp::go_online(const std::string& provider_code, const Json& probe, const SellerAccount& account) {
  // The scenario is written before the probe so the probed agent plays `probe`.
  scenario(probe);
  auto login = app->call("login", {{"email", account.email}, {"password", account.password}, {"totp", account.totp}});
  ASSERT_TRUE(login.ok) << login.error;
  auto probed = app->call("cli_probe", {{"providerCode", provider_code}}, std::chrono::seconds(60));
  ASSERT_TRUE(probed.ok) << probed.error;
  ASSERT_EQ(probed.result["probePassed"], true) << probed.result.dump() << "\nthe app's log:\n" << app->stderr_text();
  // The probe's full result goes to the marketplace as the machine's report.
  auto registered = app->call("seller_register", {{"displayName", "Máy B"}, {"reports", {probed.result}}});
  ASSERT_TRUE(registered.ok) << registered.error;
  ASSERT_EQ(app->call("seller_state").result["sources"][0]["status"], "Available");
}

}  // namespace pelko::testing
