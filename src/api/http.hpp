#pragma once
// The process's HTTP client: one set of settings for every request (user agent, total time limit, redirects),
// proxies from the environment (http_proxy, https_proxy, no_proxy), the system trust store (SSL_CERT_FILE and
// SSL_CERT_DIR honoured). Exchanges block the calling thread; connections are kept and reused per thread.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelko::api {

// GCC 12 sees the user agent's inlined string copy as overrunning its small buffer (a known false positive of its
// std::string, reported as coming from here).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
struct HttpClient {
  std::string user_agent = std::string("PelkoDesktop/") + PELKO_VERSION;
  std::chrono::milliseconds total_timeout{30000};  // the whole exchange, body included
  long max_redirects = 10;
};
#pragma GCC diagnostic pop

struct HttpRequest {
  std::string method;  // sent as given
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};

// One exchange. The error (no reply, a broken or cut-off body, a TLS failure, the time limit) says what happened in
// the user's words, the transfer's own description after it in brackets. A redirect to another host, port or scheme
// drops the Authorization header; a redirect from https to http is refused.
Result<HttpResponse> perform(const HttpClient& client, const HttpRequest& request);

// A transfer failure (a libcurl result code and its own description) in the user's words, the description after it
// in brackets: "máy chủ không nhận kết nối hoặc không truy cập được (Failed to connect to …)".
std::string describe_failure(int code, const std::string& detail);

// Inside an offloaded call, makes a libcurl easy transfer (a CURL*) end early once the runtime waiting for it shuts
// down; elsewhere it changes nothing.
void follow_stop_request(void* curl_easy_handle);

}  // namespace pelko::api
