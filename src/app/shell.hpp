#pragma once
// What the window's tray, close button and second launches do to the application: the rules, apart from any
// toolkit, so that the desktop front end only forwards its events here.
#include <string_view>

#include "app/core.hpp"
#include "lib/app_handle.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::app {

// The close rule: true when closing the main window must be refused and the window put away, because the seller
// has registered agents and is taking customers.
bool should_hide_on_close(state::AppState& state);

// The tray's pause item: flips the seller's pause flag, recomputes keep-awake and, when the gateway is connected,
// queues a heartbeat so that the server sees the change at once.
void toggle_pause(state::AppState& state);

// A choice from the tray menu, by item id; unknown ids do nothing.
void on_tray_menu_event(lib::AppHandle& app, state::AppState& state, std::string_view id);

// A second launch was handed over to this process: bring the main window forward.
void on_second_instance(lib::AppHandle& app);

}  // namespace pelko::app
