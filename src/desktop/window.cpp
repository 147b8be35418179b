#include "desktop/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <thread>

#include "assets/embedded.hpp"
#include "desktop/bridge_script.hpp"
#include "lib/registry.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

constexpr const char* kScheme = "pelko";
constexpr const char* kOrigin = "pelko://app/";
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

struct Desktop;

// Runs fn on the GTK main thread.
template <class F>
void on_main_thread(F fn) {
  auto* boxed = new F(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

class DesktopApp final : public lib::AppHandle {
 public:
  explicit DesktopApp(WebKitWebView* view, GtkWindow* window) : view_(view), window_(window) {}
  void emit_text(std::string_view event, std::string payload_json) override {
    std::string script = "window.__PELKO_EMIT__ && window.__PELKO_EMIT__(" + json::dump(Json(std::string(event))) +
                         "," + payload_json + ");";
    on_main_thread([view = view_, script = std::move(script)] {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
  void show_main_window() override {
    on_main_thread([w = window_] {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
    });
  }

 private:
  WebKitWebView* view_;
  GtkWindow* window_;
};

struct Desktop {
  lib::Invoker invoker;
  WebKitWebView* view = nullptr;
  // Sync commands run here, one at a time, so a long walk never freezes the window.
  boost::asio::io_context command_thread_io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> command_work;
  std::thread command_thread;
};

bool from_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, kOrigin);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const assets::Asset* asset = assets::find(path ? path : "");
  GError* error = nullptr;
  if (!asset) {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto bytes = assets::decompress(*asset);
  if (!bytes) {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", bytes.error().full().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      owned->data(), static_cast<gssize>(owned->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "pelko-bytes", owned, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_content_type(response, asset->mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void reply_to_page(WebKitScriptMessageReply* reply, bool ok, const std::string& payload) {
  std::string answer = std::string("{\"ok\":") + (ok ? "true,\"result\":" + payload : "false,\"error\":" +
                                                                                        json::dump(Json(payload))) +
                       "}";
  on_main_thread([reply, answer = std::move(answer)] {
    JSCContext* ctx = jsc_context_new();
    JSCValue* value = jsc_value_new_string(ctx, answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(ctx);
    webkit_script_message_reply_unref(reply);
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  webkit_script_message_reply_ref(reply);
  if (!from_own_page(desktop->view) || !jsc_value_is_object(message)) {
    reply_to_page(reply, false, "command refused");
    return TRUE;
  }
  JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  gchar* cmd_c = jsc_value_to_string(cmd_value);
  gchar* args_c = jsc_value_to_string(args_value);
  std::string cmd = cmd_c ? cmd_c : "";
  std::string args_text = args_c ? args_c : "{}";
  g_free(cmd_c);
  g_free(args_c);
  g_object_unref(cmd_value);
  g_object_unref(args_value);

  // Names only: arguments may carry passwords and codes.
  log::get("desktop")->debug("page calls {}", cmd);
  boost::asio::post(desktop->command_thread_io, [desktop, reply, cmd = std::move(cmd),
                                                 args_text = std::move(args_text)] {
    auto args = json::parse(args_text);
    auto answer = [reply](bool ok, std::string payload) { reply_to_page(reply, ok, payload); };
    if (!lib::invoke_handler(desktop->invoker, cmd, args ? std::move(*args) : Json::object(), answer))
      answer(false, lib::not_found_text(cmd));
  });
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !g_str_has_prefix(uri, kOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

int DesktopFrontend::run(std::shared_ptr<state::AppState> state, runtime::Runtime& runtime) {
  gtk_init(nullptr, nullptr);

  auto desktop = std::make_unique<Desktop>();
  desktop->command_work.emplace(boost::asio::make_work_guard(desktop->command_thread_io));
  desktop->command_thread = std::thread([d = desktop.get()] {
    pthread_setname_np(pthread_self(), "pelko-commands");
    d->command_thread_io.run();
  });

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::pelko", G_CALLBACK(on_script_message),
                   desktop.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pelko", nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  desktop->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Pelko");
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 840);
  GdkGeometry geometry{};
  geometry.min_width = 1024;
  geometry.min_height = 680;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  auto app = std::make_shared<DesktopApp>(view, GTK_WINDOW(window));
  desktop->invoker = lib::Invoker{state, app, runtime.executor()};

  webkit_web_view_load_uri(view, "pelko://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();

  desktop->command_work.reset();
  desktop->command_thread_io.stop();
  desktop->command_thread.join();
  return 0;
}

}  // namespace pelko::desktop
