#pragma once
// The app's own URI scheme: serves the embedded page under pelko://app/ with its content security policy.
#include <webkit2/webkit2.h>

namespace pelko::desktop {

inline constexpr const char* kScheme = "pelko";
// Everything the page loads lives under this prefix; its origin is "pelko://app".
inline constexpr const char* kAppPrefix = "pelko://app/";

// True when the address is a page of the app itself.
bool is_app_uri(const char* uri);

// Registers the scheme on the context as a secure, CORS-enabled origin that serves the embedded assets.
void register_app_scheme(WebKitWebContext* context);

}  // namespace pelko::desktop
