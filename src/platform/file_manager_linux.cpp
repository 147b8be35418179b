/*
 * Opens a folder in the desktop's default handler through GIO: the path becomes a file URI, which
 * is launched under a context whose environment gives back the entries the app keeps from its
 * children.
 */
#include <gio/gio.h>

#include "platform/file_manager.hpp"
#include "platform/launch_context_linux.hpp"
#include "platform/process.hpp"
#include "platform/this_process.hpp"

namespace pelko::platform {

GAppLaunchContext* detail::handler_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  // An entry with a value is set to what the app was started with; one without is taken out of the
  // handler's environment.
  for (const auto& [name, value] : kept_from_children()) {
    if (value) {
      g_app_launch_context_setenv(context, name.c_str(), value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
  return context;
}

Status open_folder(const std::filesystem::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri) {
    const EndingSignalsUnblocked for_the_file_manager;
    GAppLaunchContext* context = detail::handler_launch_context();
    // The launch does not wait for the handler; failure only fills `error`.
    g_app_info_launch_default_for_uri(uri, context, &error);
    g_object_unref(context);
    g_free(uri);
  }
  // `error` covers both a path that cannot become a URI and a failed launch.
  if (!error) return {};
  std::string message = error->message ? error->message : "cannot open the folder";
  g_error_free(error);
  return Error(std::move(message));
}

}  // namespace pelko::platform
