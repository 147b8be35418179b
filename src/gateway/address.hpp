#pragma once
// The gateway's websocket address, derived from the API base address.
#include <string>
#include <string_view>

namespace pelko::gateway {

// "https://" becomes "wss://", "http://" becomes "ws://" (any other base is kept), then
// "/gw/v1?access_token=" and the encoded token. The result holds the token: never log it.
std::string gateway_url(std::string_view base_url, std::string_view access_token);

}  // namespace pelko::gateway
