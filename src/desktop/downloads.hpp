#pragma once
// Files the page hands the user (an export): the page links to a blob it made and names the file; the window
// turns that into a download and asks where to save it with the desktop's save dialog. A file that could not be
// written is reported in a message box; a cancelled dialog saves nothing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelko::desktop {

// True for a blob the app's own page made (blob:pelko://app/...): such a link is saved, never shown.
bool is_app_blob_uri(const char* uri);

// Saves every download of the context through the save dialog, parented to the window.
void handle_downloads(WebKitWebContext* context, GtkWindow* parent);

}  // namespace pelko::desktop
