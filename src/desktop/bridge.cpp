#include "desktop/bridge.hpp"

#include <openssl/crypto.h>
#include <pthread.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "desktop/bridge_script.hpp"
#include "desktop/delivery.hpp"
#include "desktop/framework_services.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/scheme.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

// Finishes the page's request with the JSON text `body_text` (main thread).
void finish_with_json(WebKitURISchemeRequest* request, std::string body_text) {
  // The response reads the text where it lies; the bytes own it until the engine has read it all.
  auto* held = new std::string(std::move(body_text));
  GBytes* body = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, held);
  finish_request(request, body, "application/json; charset=utf-8");
}

std::string answer_text(app::Answer result) {
  const bool ok = result.ok();
  const std::string payload = std::move(result).take_text();
  return ok ? "{\"ok\":true,\"result\":" + payload + "}" : "{\"ok\":false,\"error\":" + json::dump(Json(payload)) + "}";
}

// Answers the page's call `id`. Callable from any thread. The answer goes to the page by the road the events take
// (a script run in the page, queued on the main thread), so the page receives answers and events in the order the
// native side gave them; a response of its own would reach the page by a road of its own, after events sent later.
// No JavaScript value is made in the app's process: values made there (in a JavaScript context of the app's own,
// or in the one the engine reads script messages into and tears down after each quiet spell) corrupted
// JavaScriptCore's memory in this process.
// An answer for a page that has since gone (reloaded, left, its process restarted) is dropped: the page that came
// after it would only ignore it (it knows no such call) after parsing it, and a reload with forty listings and
// reads on their way would hand the new page a hundred megabytes to parse before it could draw.
void answer_page(const std::shared_ptr<PageDelivery>& delivery, std::uint64_t asked_by, const std::string& id,
                 app::Answer result) {
  const bool ok = result.ok();
  delivery->answer(asked_by, id, ok, std::move(result).take_text());
}

// What became of reading a request's body.
enum class BodyCheck { Read, NoSecret, TooLarge };

bool same_secret(const std::string& a, const std::string& b);

// The request's body, the page's message as the script posted it, read only as far as it deserves: the script
// writes the secret first (`{"token":"…"`), so a body that does not begin with it is refused after its first
// bytes, and one longer than the bound is refused without being read further. Nothing is parsed here.
BodyCheck read_body(WebKitURISchemeRequest* request, const std::string& token, std::string& text) {
  const std::string opening = "{\"token\":\"" + token + "\"";
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return BodyCheck::NoSecret;
  BodyCheck check = BodyCheck::Read;
  char chunk[64 * 1024];
  for (;;) {
    const gssize got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) break;
    if (text.size() + static_cast<std::size_t>(got) > kMaxBridgeRequestBytes) {
      check = BodyCheck::TooLarge;
      break;
    }
    const bool had_opening = text.size() >= opening.size();
    text.append(chunk, static_cast<std::size_t>(got));
    if (!had_opening && text.size() >= opening.size() && !same_secret(text.substr(0, opening.size()), opening)) {
      check = BodyCheck::NoSecret;
      break;
    }
  }
  g_object_unref(body);
  if (check == BodyCheck::Read &&
      (text.size() < opening.size() || !same_secret(text.substr(0, opening.size()), opening)))
    check = BodyCheck::NoSecret;
  return check;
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

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window,
                    std::shared_ptr<PageDelivery> delivery) {
  view_ = view;
  // Answers may come after the window and this bridge have gone: the delivery finds the view through a weak
  // reference.
  delivery_ = std::move(delivery);
  window_ = window;
  const std::string source = make_script(token_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  route_bridge_requests([this](WebKitURISchemeRequest* request) { on_request(request); });
}

void Bridge::on_request(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Only the app's own page, in this view, through the script given the secret, may call: a request from a
  // subframe, another view or any other page is refused without a hint of what exists.
  const bool from_page = webkit_uri_scheme_request_get_web_view(request) == view_ &&
                         is_app_uri(webkit_web_view_get_uri(view_)) && method && std::string_view(method) == "POST";
  std::string body;
  const BodyCheck check = from_page ? read_body(request, token_, body) : BodyCheck::NoSecret;
  if (check == BodyCheck::TooLarge) {
    log::get().warn("refused a bridge message of more than {} bytes", kMaxBridgeRequestBytes);
    return finish_with_json(request, answer_text(app::Answer::rejected(kBridgeRequestTooLarge)));
  }
  auto message = check == BodyCheck::Read ? json::parse(body) : Result<Json>(Error("no secret"));
  body = {};
  const auto id = message && message->is_object() ? json::opt_str(*message, "id") : std::nullopt;
  if (!message || !message->is_object() || !same_secret(json::str(*message, "token"), token_) || !id) {
    log::get().warn("refused a bridge message that did not come from the app's page");
    return finish_with_json(request, answer_text(app::Answer::rejected("command refused")));
  }
  // A part of a text too large for one script, taken by the page's script (the id names the text).
  if (message->contains("part")) {
    const auto part = (*message)["part"];
    auto text = part.is_number_unsigned() ? delivery_->take_part(*id, part.get<std::size_t>()) : std::string("-");
    auto* held = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, held);
    return finish_request(request, bytes, "text/plain; charset=utf-8");
  }
  // Taken: the answer follows by the events' road.
  finish_with_json(request, "{\"accepted\":true}");
  std::string cmd = json::str(*message, "cmd");
  Json args = message->contains("args") ? (*message)["args"] : Json::object();
  auto answer = [delivery = delivery_, asked_by = delivery_->page(), id = *id](app::Answer result) {
    answer_page(delivery, asked_by, id, std::move(result));
  };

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
