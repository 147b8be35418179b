#include "gateway/address.hpp"

namespace pelko::gateway {

std::string form_urlencode(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string gateway_url(std::string_view base_url, std::string_view access_token) {
  std::string url;
  if (base_url.substr(0, 8) == "https://") url = "wss://" + std::string(base_url.substr(8));
  else if (base_url.substr(0, 7) == "http://") url = "ws://" + std::string(base_url.substr(7));
  else url = std::string(base_url);
  return url + "/gw/v1?access_token=" + form_urlencode(access_token);
}

}  // namespace pelko::gateway
