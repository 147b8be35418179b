#pragma once
// The app's own URI scheme: serves the embedded page under pelko://app/ with its content security policy, and
// carries the page's commands to the bridge (posted to kBridgePath).
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace pelko::desktop {

inline constexpr const char* kScheme = "pelko";
// Everything the page loads lives under this prefix; its origin is "pelko://app".
inline constexpr const char* kAppPrefix = "pelko://app/";

// Where the page's script posts its commands. Not an asset: the path serves nothing else, and only a POST from the
// app's page carrying the script's secret gets an answer (the bridge checks).
inline constexpr const char* kBridgePath = "/.bridge";

// True when the address is a page of the app itself.
bool is_app_uri(const char* uri);

// Finishes `request` with `body` (taken) of type `mime` (charset included), never sniffed nor cached, under the
// content security policy `policy` when given (the page's), else the strict one of every other response
// (config::resource_security_policy), which is what a worker started from the response lives under (main thread).
void finish_request(WebKitURISchemeRequest* request, GBytes* body, const std::string& mime,
                    const std::optional<std::string>& policy = std::nullopt);

// Registers the scheme on the context as a secure, CORS-enabled origin that serves the embedded assets.
void register_app_scheme(WebKitWebContext* context);

// Hands requests to kBridgePath to `handler` (main thread; the handler owns finishing the request), or refuses
// them again when given none.
using BridgeRequests = std::function<void(WebKitURISchemeRequest*)>;
void route_bridge_requests(BridgeRequests handler);

}  // namespace pelko::desktop
