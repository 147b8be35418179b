/*
 * Builds the gateway's websocket address from the API base. An https or http prefix becomes wss or
 * ws, then the gateway path and the form-encoded access token are appended.
 */
#include "gateway/address.hpp"

#include "support/encoding.hpp"

namespace pelko::gateway {

std::string gateway_url(std::string_view base_url, std::string_view access_token) {
  std::string url;
  if (base_url.substr(0, 8) == "https://") url = "wss://" + std::string(base_url.substr(8));
  else if (base_url.substr(0, 7) == "http://") url = "ws://" + std::string(base_url.substr(7));
  else url = std::string(base_url);
  return url + "/gw/v1?access_token=" + encoding::form_urlencode(access_token);
}

}  // namespace pelko::gateway
