/*
 * Yields the API base address from PELKO_API_URL or the built-in one, with trailing slashes
 * trimmed so a "/api/..." path appends without a doubled slash.
 */
#include "api/base_url.hpp"

#include <cstdlib>

namespace pelko::api {

std::string base_url() {
  const char* env = std::getenv("PELKO_API_URL");
  std::string url = env ? std::string(env) : std::string("https://api.pelko.dev");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace pelko::api
