#pragma once
#include <string>

namespace pelko::api {

// The marketplace API's base address: PELKO_API_URL when set (even empty), otherwise the built-in address; every
// trailing "/" removed. Read from the environment at every call.
std::string base_url();

}  // namespace pelko::api
