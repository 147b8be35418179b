#pragma once
// WebDriver automation of the real window, for tests. Only a test build honours it (and then only when started
// with "--automation", as WebKitWebDriver is told to do); a release build has none of it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace pelko::desktop {

// True in a test build.
bool test_build();
// A test build's script served by the app's scheme at `path` like any script of the page ("/.test/worker-probe.js":
// a worker that tries eval and requests and posts back how each went); none in a release build.
std::optional<std::string_view> test_script(std::string_view path);
// True when this launch should accept automation: a test build started with "--automation".
bool automation_requested(const std::vector<std::string>& args);
// Allows automation on the context (before any view is created).
void enable_automation(WebKitWebContext* context);
// A test build's dialog answer {"press": label}: the real dialog is shown, and the button with that label in it is
// pressed once it appears (so a test sees the labels the user gets). The label, or nullopt for any other answer.
std::optional<std::string> press_answer(const Json& answer);
// Presses the button labelled `label` in the next dialog window that shows one; after 30 s without one, the
// dialogs shown are closed instead (answering as cancelled). Only called in a test build.
void press_dialog_button(std::string label);

// Hands the main view to an automation session and ends the app when the session closes it.
void attach_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window);

}  // namespace pelko::desktop
