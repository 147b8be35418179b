#pragma once
// WebDriver automation of the real window, for tests. Only a test build honours it (and then only when started
// with "--automation", as WebKitWebDriver is told to do); a release build has none of it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace pelko::desktop {

// True in a test build.
bool test_build();
// True when this launch should accept automation: a test build started with "--automation".
bool automation_requested(const std::vector<std::string>& args);
// Allows automation on the context (before any view is created).
void enable_automation(WebKitWebContext* context);
// Hands the main view to an automation session and ends the app when the session closes it.
void attach_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window);

}  // namespace pelko::desktop
