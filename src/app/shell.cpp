/*
 * Applies the tray, close and second-launch rules to AppState; toggle_pause flips the seller's
 * pause flag, then recomputes keep-awake and sends a heartbeat frame when a gateway link exists.
 */
#include "app/shell.hpp"

#include <shared_mutex>

#include "commands/keep_awake.hpp"
#include "gateway/handle.hpp"
#include "state/app_state.hpp"

namespace pelko::app {

bool should_hide_on_close(state::AppState& state) {
  bool has_installs = false;
  {
    // The shared lock covers only the emptiness check; the paused flag is read after it is
    // released.
    std::shared_lock l(state.seller->installs.m);
    has_installs = !state.seller->installs.map.empty();
  }
  return has_installs && !state.seller->paused.load();
}

void toggle_pause(state::AppState& state) {
  // One atomic flip, so that a concurrent seller_set_paused is never half-overwritten.
  bool was = state.seller->paused.load();
  // On failure compare_exchange_weak reloads was, so the flip inverts the latest value; spurious
  // failures just retry.
  while (!state.seller->paused.compare_exchange_weak(was, !was)) {
  }
  commands::apply_keep_awake(*state.seller);
  if (auto link = state.gateway()) gateway::send_frame(link->frames, Json{{"type", "heartbeat"}});
}

void on_tray_menu_event(lib::AppHandle& app, state::AppState& state, std::string_view id) {
  if (id == kTrayOpen) app.show_main_window();
  else if (id == kTrayPause) toggle_pause(state);
  else if (id == kTrayQuit) app.exit(0);
}

void on_second_instance(lib::AppHandle& app) { app.show_main_window(); }

}  // namespace pelko::app
