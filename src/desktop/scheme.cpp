#include "desktop/scheme.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "assets/embedded.hpp"
#include "config/app_config.hpp"
#include "desktop/automation.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

// Main thread only, as every scheme request is.
BridgeRequests& bridge_requests() {
  static BridgeRequests handler;
  return handler;
}

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) return fail(request, G_IO_ERROR_PERMISSION_DENIED, "not an app address");
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path) == kBridgePath) {
    if (!bridge_requests()) return fail(request, G_IO_ERROR_NOT_FOUND, "not found");
    return bridge_requests()(request);
  }
  if (auto probe = test_script(path ? path : "")) {
    return finish_request(request, g_bytes_new(probe->data(), probe->size()), "text/javascript; charset=utf-8");
  }
  const assets::Asset* asset = assets::find(path ? path : "");
  if (!asset) return fail(request, G_IO_ERROR_NOT_FOUND, std::string("not found: ") + (path ? path : ""));
  auto bytes = assets::decompress(*asset);
  if (!bytes) {
    // The load-failure page shows this layer's own words; the chain below them is for the log.
    Error error = bytes.error();
    error.context(std::string("damaged page file ") + asset->path + "; reinstall Pelko");
    log::get().error("serving: {}", error.full());
    return fail(request, G_IO_ERROR_FAILED, error.text());
  }
  GBytes* body = g_bytes_new_take(g_memdup2(bytes->data(), bytes->size()), bytes->size());
  std::optional<std::string> policy;
  if (std::string_view(asset->mime).starts_with("text/html")) {
    policy = config::content_security_policy(assets::script_hashes(*asset));
  }
  finish_request(request, body, asset->mime, policy);
}

}  // namespace

bool is_app_uri(const char* uri) { return uri && g_str_has_prefix(uri, kAppPrefix); }

void finish_request(WebKitURISchemeRequest* request, GBytes* body, const std::string& mime,
                    const std::optional<std::string>& policy) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  // WebKit takes a bare MIME type here: with parameters it no longer recognises text/css, and under nosniff the
  // style sheet would be dropped. The full type, charset included, goes into the headers.
  const std::string bare_type = mime.substr(0, mime.find(';'));
  webkit_uri_scheme_response_set_content_type(response, bare_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // Every response carries a policy: a worker takes it from its script's response, not from the page.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              policy ? policy->c_str() : config::resource_security_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void route_bridge_requests(BridgeRequests handler) { bridge_requests() = std::move(handler); }

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace pelko::desktop
