#pragma once
// Opening a web address in the user's default browser.
#include <string_view>

#include "support/error.hpp"

namespace pelko::platform {

// True for the addresses the app may hand to the browser: absolute http and https URLs with a host.
bool may_open_in_browser(std::string_view url);

// Opens the address in the default browser; refuses anything may_open_in_browser refuses.
Status open_in_browser(std::string_view url);

}  // namespace pelko::platform
