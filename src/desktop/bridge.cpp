#include "desktop/bridge.hpp"

#include <openssl/crypto.h>
#include <pthread.h>

#include <boost/asio/post.hpp>

#include "desktop/bridge_script.hpp"
#include "desktop/framework_services.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/scheme.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

// A call of the page waiting for its answer: the engine's reply and the JavaScript context its message arrived in
// (held until the reply is given). The answer's value is made in that context, the one the engine itself reads the
// page's messages into: a value made in a JavaScript context of the app's own (a virtual machine beside the
// engine's) and handed to the reply corrupted JavaScriptCore's allocator within seconds under large answers.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Answers the page's promise. Callable from any thread; the reply is completed on the main thread.
void answer_page(PendingReply pending, app::Answer result) {
  const bool ok = result.ok();
  const std::string payload = std::move(result).take_text();
  std::string answer =
      ok ? "{\"ok\":true,\"result\":" + payload + "}" : "{\"ok\":false,\"error\":" + json::dump(Json(payload)) + "}";
  on_main_thread([pending, answer = std::move(answer)] {
    JSCValue* value = jsc_value_new_string(pending.context, answer.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    g_object_unref(pending.context);
    webkit_script_message_reply_unref(pending.reply);
  });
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
  g_signal_connect(content, "script-message-with-reply-received::pelko", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pelko", nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  webkit_script_message_reply_ref(reply);
  auto* context = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)));
  std::string text;
  if (jsc_value_is_string(message)) {
    gchar* raw = jsc_value_to_string(message);
    text = raw ? raw : "";
    g_free(raw);
  }
  static_cast<Bridge*>(self)->handle(text, reply, context);
  return TRUE;
}

void Bridge::handle(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto message = json::parse(text);
  // Only the app's own page, through the script given the secret, may call: a message from a subframe or from
  // any other page is refused without a hint of what exists.
  if (!is_app_uri(webkit_web_view_get_uri(view_)) || !message || !message->is_object() ||
      !same_secret(json::str(*message, "token"), token_)) {
    log::get().warn("refused a bridge message that did not come from the app's page");
    return answer_page({reply, context}, app::Answer::rejected("command refused"));
  }
  std::string cmd = json::str(*message, "cmd");
  Json args = message->contains("args") ? (*message)["args"] : Json::object();
  auto answer = [pending = PendingReply{reply, context}](app::Answer result) {
    answer_page(pending, std::move(result));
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
