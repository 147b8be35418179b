#include "desktop/bridge.hpp"

#include <openssl/crypto.h>
#include <pthread.h>

#include <boost/asio/post.hpp>

#include <string_view>

#include "desktop/bridge_script.hpp"
#include "desktop/framework_services.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/scheme.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

// Answers the page's request. Callable from any thread; the request is finished on the main thread. The answer
// goes back as the body of the response to the page's own request: no JavaScript value is made in the app's
// process. Values made there (in a JavaScript context of the app's own, or in the one the engine reads the page's
// messages into and tears down after each quiet spell) corrupted JavaScriptCore's memory in this process.
void answer_page(WebKitURISchemeRequest* request, app::Answer result) {
  const bool ok = result.ok();
  const std::string payload = std::move(result).take_text();
  std::string answer =
      ok ? "{\"ok\":true,\"result\":" + payload + "}" : "{\"ok\":false,\"error\":" + json::dump(Json(payload)) + "}";
  on_main_thread([request, answer = std::move(answer)]() mutable {
    // The response reads the answer where it lies; the bytes own it until the engine has read it all.
    auto* held = new std::string(std::move(answer));
    GBytes* body = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    // A request the page gave up (it reloaded or left) is finished all the same: the engine drops the answer.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
    g_object_unref(request);
  });
}

// The request's body: the page's message, as the script posted it.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string text;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return text;
  char chunk[64 * 1024];
  for (;;) {
    const gssize got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  g_object_unref(body);
  return text;
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string new_token() {
  std::uint8_t bytes[32];
  ids::random_bytes(bytes, sizeof bytes);
  return encoding::hex_encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

std::string make_script(const std::string& token) {
  std::string script = kBridgeScriptTemplate;
  const std::string marker = "@TOKEN@";
  script.replace(script.find(marker), marker.size(), token);
  return script;
}

}  // namespace

Bridge::Bridge(const app::Core& core) : core_(core), token_(new_token()) {
  work_.emplace(boost::asio::make_work_guard(commands_));
  command_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "pelko-commands");
    commands_.run();
  });
}

Bridge::~Bridge() {
  route_bridge_requests(nullptr);
  work_.reset();
  commands_.stop();
  if (command_thread_.joinable()) command_thread_.join();
}

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window) {
  view_ = view;
  window_ = window;
  const std::string source = make_script(token_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  route_bridge_requests([this](WebKitURISchemeRequest* request) { on_request(request); });
}

void Bridge::on_request(WebKitURISchemeRequest* request) {
  g_object_ref(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Only the app's own page, in this view, through the script given the secret, may call: a request from a
  // subframe, another view or any other page is refused without a hint of what exists.
  const bool from_page = webkit_uri_scheme_request_get_web_view(request) == view_ &&
                         is_app_uri(webkit_web_view_get_uri(view_)) && method && std::string_view(method) == "POST";
  auto message = json::parse(from_page ? read_body(request) : std::string());
  if (!from_page || !message || !message->is_object() || !same_secret(json::str(*message, "token"), token_)) {
    log::get().warn("refused a bridge message that did not come from the app's page");
    return answer_page(request, app::Answer::rejected("command refused"));
  }
  std::string cmd = json::str(*message, "cmd");
  Json args = message->contains("args") ? (*message)["args"] : Json::object();
  auto answer = [request](app::Answer result) { answer_page(request, std::move(result)); };

  // Names only: arguments may carry passwords and codes.
  log::get("desktop").debug("page calls {}", cmd);
  if (cmd.starts_with("plugin:")) {
    if (!call_framework_service(window_, cmd, args, answer)) answer(app::Core::not_found(cmd));
    return;
  }
  boost::asio::post(commands_, [this, cmd = std::move(cmd), args = std::move(args), answer]() mutable {
    core_.call(cmd, std::move(args), answer);
  });
}

}  // namespace pelko::desktop
