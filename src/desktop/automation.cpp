#include "desktop/automation.hpp"

#include <algorithm>
#include <chrono>

#include "config/app_config.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

struct Target {
  WebKitWebView* view;
  GtkWindow* window;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The session drives the one existing window instead of opening another.
  return static_cast<Target*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "pelko");
  webkit_application_info_set_version(info, 1, 0, 3);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void on_close(WebKitWebView*, gpointer data) {
  gtk_widget_hide(GTK_WIDGET(static_cast<Target*>(data)->window));
  gtk_main_quit();
}

struct Search {
  const std::string& label;
  GtkButton* found = nullptr;
};

// Looks for the button labelled `search.label` inside `widget`, internal children (a header bar's) included.
void find_button(GtkWidget* widget, gpointer data) {
  auto* search = static_cast<Search*>(data);
  if (search->found) return;
  if (GTK_IS_BUTTON(widget)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text && search->label == text && gtk_widget_is_visible(widget)) {
      search->found = GTK_BUTTON(widget);
      return;
    }
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_button, search);
}

struct Press {
  std::string label;
  std::chrono::steady_clock::time_point deadline;
};

// Whether pressing `button` now is what a user's press would be. A file chooser reads the folder it opens on
// after it shows; accepted before that, it answers no file at all (a person cannot press that soon).
bool ready_for(GtkWidget* dialog, GtkButton* button) {
  if (!GTK_IS_FILE_CHOOSER(dialog)) return true;
  if (gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(button)) == GTK_RESPONSE_CANCEL) return true;
  GFile* folder = gtk_file_chooser_get_current_folder_file(GTK_FILE_CHOOSER(dialog));
  if (!folder) return false;
  g_object_unref(folder);
  return true;
}

gboolean try_press(gpointer data) {
  auto* press = static_cast<Press*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkButton* button = nullptr;
  for (GList* w = windows; w && !button; w = w->next) {
    if (!GTK_IS_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    Search search{press->label};
    find_button(GTK_WIDGET(w->data), &search);
    if (search.found && ready_for(GTK_WIDGET(w->data), search.found)) button = search.found;
  }
  if (button) {
    g_list_free(windows);
    gtk_button_clicked(button);
    delete press;
    return G_SOURCE_REMOVE;
  }
  if (std::chrono::steady_clock::now() < press->deadline) {
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }
  log::get("desktop").warn("test dialog answers: no button \"{}\" in the dialogs shown; closing them", press->label);
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
  g_list_free(windows);
  delete press;
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> press_answer(const Json& answer) {
  if (!answer.is_object() || !answer.contains("press") || !answer["press"].is_string()) return std::nullopt;
  return answer["press"].get<std::string>();
}

void press_dialog_button(std::string label) {
  g_timeout_add(50, try_press,
                new Press{std::move(label), std::chrono::steady_clock::now() + std::chrono::seconds(30)});
}

bool test_build() {
#ifdef PELKO_TEST_BUILD
  return true;
#else
  return false;
#endif
}

std::optional<std::string_view> test_script(std::string_view path) {
#ifdef PELKO_TEST_BUILD
  // A worker that tries what the page's worker must never do (eval, a request to the address after "?", a request
  // to the bridge) and posts back how each went.
  static constexpr std::string_view kWorkerProbe = R"JS(
const results = {};
try { results.eval = String(eval("1 + 1")); } catch (e) { results.eval = "refused"; }
try { results.newFunction = String(new Function("return 2")()); } catch (e) { results.newFunction = "refused"; }
const attempt = (name, url, init) =>
  fetch(url, init).then(() => { results[name] = "reached"; }, () => { results[name] = "refused"; });
Promise.all([
  attempt("loopback", decodeURIComponent(self.location.search.slice(1)), { mode: "no-cors" }),
  attempt("bridge", "pelko://app/.bridge", { method: "POST", body: "{}" }),
]).then(() => postMessage(results));
)JS";
  if (path == "/.test/worker-probe.js") return kWorkerProbe;
#else
  (void)path;
#endif
  return std::nullopt;
}

bool automation_requested(const std::vector<std::string>& args) {
  return test_build() && std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--automation") != args.end();
}

void enable_automation(WebKitWebContext* context) { webkit_web_context_set_automation_allowed(context, TRUE); }

void attach_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window) {
  auto* target = new Target{view, window};  // lives as long as the process
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), target);
  g_signal_connect(view, "close", G_CALLBACK(on_close), target);
}

}  // namespace pelko::desktop
