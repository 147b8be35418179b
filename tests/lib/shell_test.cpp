/*
 * Checks the app shell's reactions against a bare AppState: when closing the window only hides it,
 * what each tray menu item does to the seller's state and queues, and how keep_awake_loop turns a
 * stream of wanted states into hold and release calls.
 */
#include "app/shell.hpp"

#include <gtest/gtest.h>

#include "app/keep_awake.hpp"
#include "state/app_state.hpp"

namespace pelko::lib {
namespace {

using namespace app;

// Counts show_main_window calls and keeps the last exit status, ignoring emitted text, so tests
// can see what a tray event asked of the app.
class RecordingApp final : public AppHandle {
 public:
  void emit_text(std::string_view, std::string) override {}
  void show_main_window() override { ++shown; }
  void exit(int status) override { exited = status; }
  int shown = 0;
  std::optional<int> exited;
};

// Holds the installs mutex while adding one install record, which is what makes the seller count
// as having registered agents.
void add_install(state::AppState& s) {
  std::unique_lock l(s.seller->installs.m);
  s.seller->installs.map["inst-1"] = seller::InstallRecord{.installation_id = "inst-1", .provider_code = "claude-code"};
}

// Closing only hides the window when at least one install exists and the seller is not paused.
TEST(CloseRule, HidesOnlyWhileTheSellerServes) {
  struct Case {
    const char* name;
    bool installs;
    bool paused;
    bool hide;
  } cases[] = {
      {"buyer, nothing registered", false, false, false},
      {"registered agents, taking customers", true, false, true},
      {"registered agents, paused", true, true, false},
      {"nothing registered, paused", false, true, false},
  };
  for (const auto& c : cases) {
    state::AppState s;
    if (c.installs) add_install(s);
    s.seller->paused = c.paused;
    EXPECT_EQ(should_hide_on_close(s), c.hide) << c.name;
  }
}

// With rental enabled and a gateway link, each pause toggle queues one heartbeat frame and one
// keep-awake value: false when pausing, true when resuming. "settings" does not raise shown, while
// "open" and a second instance both do. "quit" exits with status 0.
TEST(TrayMenu, PauseTwiceRestoresTheFlagAndQueuesTwoHeartbeats) {
  state::AppState s;
  add_install(s);
  s.seller->rental_enabled = true;
  auto [awake_tx, awake_rx] = runtime::queue<bool>();
  s.seller->keep_awake_tx.sender = awake_tx;
  auto [frames_tx, frames_rx] = runtime::queue<Json>();
  s.gateway_link.value = gateway::GatewayHandle{frames_tx};
  RecordingApp app;

  on_tray_menu_event(app, s, "pause");
  EXPECT_TRUE(s.seller->paused);
  EXPECT_FALSE(should_hide_on_close(s));  // a paused seller quits by closing the window
  on_tray_menu_event(app, s, "pause");
  EXPECT_FALSE(s.seller->paused);

  for (int i = 0; i < 2; ++i) {
    auto frame = frames_rx.try_recv();
    ASSERT_TRUE(frame) << i;
    EXPECT_EQ((*frame)["type"], "heartbeat");
  }
  EXPECT_FALSE(frames_rx.try_recv());
  EXPECT_EQ(awake_rx.try_recv(), false);  // paused: let the machine sleep
  EXPECT_EQ(awake_rx.try_recv(), true);   // serving again

  on_tray_menu_event(app, s, "open");
  EXPECT_EQ(app.shown, 1);
  on_tray_menu_event(app, s, "settings");
  on_second_instance(app);
  EXPECT_EQ(app.shown, 2);
  EXPECT_FALSE(app.exited);
  on_tray_menu_event(app, s, "quit");
  EXPECT_EQ(app.exited, 0);
}

// With no installs and no queues set, toggling pause changes only the flag and does not fail.
TEST(TrayMenu, PauseWhileSignedOutChangesOnlyTheFlag) {
  state::AppState s;
  RecordingApp app;
  on_tray_menu_event(app, s, "pause");
  EXPECT_TRUE(s.seller->paused);
}

class CountingInhibitor final : public platform::SleepInhibitor {
 public:
  void hold() override { calls.push_back(true); }
  void release() override { calls.push_back(false); }
  std::vector<bool> calls;
};

// Only changes of state are acted on: repeated values are skipped, and a first false calls
// nothing. When the queue closes while holding, the loop ends with a release.
TEST(KeepAwake, AppliesOnlyChangesAndReleasesAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<bool> values;
    std::vector<bool> calls;  // true = hold, false = release
  } cases[] = {
      {"changes only", {true, true, false, false, true}, {true, false, true, false}},
      {"first false", {false}, {}},
      {"closed while holding", {true}, {true, false}},
      {"closed after release", {true, false}, {true, false}},
      {"closed before any value", {}, {}},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = runtime::queue<bool>();
    // The values are queued first and the sender is then dropped in its own scope. That closes the
    // queue, so keep_awake_loop returns after draining it instead of blocking.
    for (bool v : c.values) tx.send(v);
    { auto drop = std::move(tx); }
    CountingInhibitor inhibitor;
    keep_awake_loop(rx, inhibitor);
    EXPECT_EQ(inhibitor.calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace pelko::lib
