// The launch context for the desktop's default handlers (browser, file manager), shared by their Linux units. GIO's
// type is only named here, so that the header does not bring GIO to whoever includes it.
#pragma once

struct _GAppLaunchContext;

namespace pelko::platform::detail {

// A new context under which the handler starts with the environment the app was started with
// (keep_from_children); the caller unrefs it.
_GAppLaunchContext* handler_launch_context();

}  // namespace pelko::platform::detail
