#pragma once
// Keeps the view on the app's own page: navigation anywhere else, in any frame, and every new window are refused.
// The page opens web addresses in the user's browser only through the opener service.
// A blob the page made itself (an export) is downloaded instead (desktop/downloads.hpp).
#include <webkit2/webkit2.h>

namespace pelko::desktop {

void lock_navigation(WebKitWebView* view);

}  // namespace pelko::desktop
