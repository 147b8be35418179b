/*
 * Checks an address with GLib's URI parser and passes the ones it accepts to GIO, which opens them
 * with the default handler for that address.
 */
#include <gio/gio.h>

#include <string>

#include "platform/browser.hpp"
#include "platform/launch_context_linux.hpp"
#include "platform/this_process.hpp"

namespace pelko::platform {

bool may_open_in_browser(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ok =
      scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host && *host;
  g_uri_unref(uri);
  return ok;
}

Status open_in_browser(std::string_view url) {
  if (!may_open_in_browser(url)) return Error("only http and https addresses open in the browser");
  GError* error = nullptr;
  const EndingSignalsUnblocked for_the_browser;
  GAppLaunchContext* context = detail::handler_launch_context();
  const bool launched = g_app_info_launch_default_for_uri(std::string(url).c_str(), context, &error);
  // The context's reference is dropped whether or not the launch succeeded.
  g_object_unref(context);
  if (!launched) {
    // The whole sentence is the error's text: the page shows it as it is.
    Error e(std::string("open the browser: ") + (error ? error->message : "no handler"));
    if (error) g_error_free(error);
    return e;
  }
  return {};
}

}  // namespace pelko::platform
