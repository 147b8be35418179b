#include "desktop/automation.hpp"

#include <algorithm>

#include "config/app_config.hpp"

namespace pelko::desktop {
namespace {

struct Target {
  WebKitWebView* view;
  GtkWindow* window;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The session drives the one existing window instead of opening another.
  return static_cast<Target*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "pelko");
  webkit_application_info_set_version(info, 1, 0, 3);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void on_close(WebKitWebView*, gpointer data) {
  gtk_widget_hide(GTK_WIDGET(static_cast<Target*>(data)->window));
  gtk_main_quit();
}

}  // namespace

bool test_build() {
#ifdef PELKO_TEST_BUILD
  return true;
#else
  return false;
#endif
}

bool automation_requested(const std::vector<std::string>& args) {
  return test_build() && std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--automation") != args.end();
}

void enable_automation(WebKitWebContext* context) { webkit_web_context_set_automation_allowed(context, TRUE); }

void attach_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window) {
  auto* target = new Target{view, window};  // lives as long as the process
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), target);
  g_signal_connect(view, "close", G_CALLBACK(on_close), target);
}

}  // namespace pelko::desktop
