/*
 * Decides every navigation the view asks about: the app's own addresses load, a blob the app's
 * page made is downloaded, and anything else is logged and refused, as is every new window.
 */
#include "desktop/navigation.hpp"

#include "desktop/downloads.hpp"
#include "desktop/scheme.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Returning FALSE leaves the decision to WebKit, whose default is to use it.
      if (is_app_uri(uri)) return FALSE;  // the default: use
      if (is_app_blob_uri(uri)) {         // a file the page made for the user (an export): saved, never shown
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      log::get().info("refused navigation to {}", uri ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A request for a new window is always dropped, whatever its address.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decisions, such as what to do with a response, keep WebKit's default handling.
    default:
      return FALSE;
  }
}

// No window ever opens from the page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// Both handlers take no user data, so one call covers the view for its whole life.
void lock_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace pelko::desktop
