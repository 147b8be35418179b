#include <gio/gio.h>

#include "platform/file_manager.hpp"
#include "platform/this_process.hpp"

namespace pelko::platform {

Status open_folder(const std::filesystem::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri) {
    const EndingSignalsUnblocked for_the_file_manager;
    g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
  }
  if (!error) return {};
  std::string message = error->message ? error->message : "cannot open the folder";
  g_error_free(error);
  return Error(std::move(message));
}

}  // namespace pelko::platform
