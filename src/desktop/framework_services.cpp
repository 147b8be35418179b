/*
 * Answers the page's calls to the window's own services by name: the file or folder chooser, the
 * message box and opening an address in the browser. Each service reads its arguments from JSON
 * that may come flat or wrapped in "options", then replies exactly once through the AnswerFn it
 * was handed. The dialogs reply later from their "response" signal, and the reply lives on the
 * heap until the signal's closure is destroyed; opening an address replies before returning. A
 * test answer, when the core has one for the dialog, either stands in for the user or presses the
 * real dialog's button.
 */
#include "desktop/framework_services.hpp"

#include <memory>

#include "desktop/automation.hpp"
#include "platform/browser.hpp"

namespace pelko::desktop {
namespace {

// Every dialog's buttons carry the app's own Vietnamese labels, never GTK's translations (which follow the system's
// language: "Cancel" and "Open" on an English system).
constexpr char kCancel[] = "Hủy";
constexpr char kOk[] = "Đồng ý";

// Arguments may come flat ({directory, title}) or wrapped in {options: {...}}.
const Json& options_of(const Json& args) {
  // {"options": {"title": "X"}} yields {"title": "X"}; anything without an object under "options"
  // is used as it stands.
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return args;
}

// A missing key or one of another type gives an empty string, never an exception.
std::string text_of(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// Only a real boolean true counts: {"multiple": "yes"} gives false.
bool flag_of(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

void open_dialog(GtkWindow* parent, const Json& raw_args, app::AnswerFn reply) {
  const Json& args = options_of(raw_args);
  // A test answer that names no button to press is the reply itself, and no dialog opens; one that
  // names a button arranges that press and the dialog is shown as usual.
  if (auto answer = app::Core::test_dialog_answer("open", args)) {
    auto press = press_answer(*answer);
    if (!press) return reply(app::Answer::resolved(*answer));
    press_dialog_button(*press);
  }
  const bool directory = flag_of(args, "directory");
  const bool multiple = flag_of(args, "multiple");
  std::string title = text_of(args, "title");
  if (title.empty()) title = directory ? "Chọn thư mục" : "Chọn tệp";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      directory ? "Chọn thư mục này" : "Mở", kCancel);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Always opened in a folder: without one GTK shows its recent files, empty for a new user, where neither a typed
  // path nor "Chọn thư mục này" works until a folder is clicked. The page's folder when it still is one (the last
  // project's parent), else the home folder.
  std::string start = text_of(args, "defaultPath");
  // A defaultPath that is missing, is a file or no longer exists falls back to the home folder.
  if (start.empty() || !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) start = g_get_home_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());

  // Kept on the heap for the dialog's lifetime and deleted by the closure's destroy notify, not by
  // the handler.
  struct Pending {
    app::AnswerFn reply;
    bool multiple;
  };
  auto* pending = new Pending{std::move(reply), multiple};
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        Json answer;  // null when cancelled
        // Any other response (cancel, closing the chooser) leaves the answer null.
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          Json list = Json::array();
          for (GSList* f = files; f; f = f->next) {
            list.push_back(std::string(static_cast<char*>(f->data)));
            // gtk_file_chooser_get_filenames hands over both the list and every name, so each is
            // freed here.
            g_free(f->data);
          }
          g_slist_free(files);
          // With "multiple" the answer is always an array, even of one path; otherwise the first
          // path as a string.
          if (p->multiple) answer = list;
          else if (!list.empty()) answer = list.front();
        }
        p->reply(app::Answer::resolved(answer));
        // Dropping the chooser's own reference can finalize it and delete Pending, so the reply
        // has to be sent first.
        g_object_unref(dialog);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void message_dialog(GtkWindow* parent, const Json& raw_args, app::AnswerFn reply) {
  const Json& args = options_of(raw_args);
  // A top-level "message" wins over one inside the options: {message: "A", options: {message:
  // "B"}} shows "A".
  const std::string message =
      text_of(raw_args, "message").empty() ? text_of(args, "message") : text_of(raw_args, "message");
  const std::string buttons = text_of(args, "buttons");
  const std::string kind = text_of(args, "kind");
  // Only "OkCancel" adds a second button; any other value, or none, gives one button.
  const bool ask = buttons == "OkCancel";
  if (auto answer = app::Core::test_dialog_answer("message", Json{{"message", message}, {"options", args}})) {
    auto press = press_answer(*answer);
    if (!press) return reply(app::Answer::resolved(*answer));
    press_dialog_button(*press);
  }
  // "error" and "warning" take precedence even for a question; an unnamed kind is a question only
  // when asking.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                              : ask               ? GTK_MESSAGE_QUESTION
                                                  : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", message.c_str());
  // A question may name its own buttons (e.g. "Ghi đè"); closing the box counts as its cancel.
  const std::string ok_label = text_of(args, "okLabel");
  const std::string cancel_label = text_of(args, "cancelLabel");
  if (ask)
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.empty() ? kCancel : cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
  // A box with one button labels it "Đóng" unless the page names it.
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? (ask ? kOk : "Đóng") : ok_label.c_str(),
                        GTK_RESPONSE_OK);
  const std::string title = text_of(args, "title");
  gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Pelko" : title.c_str());
  auto* pending = new app::AnswerFn(std::move(reply));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* r = static_cast<app::AnswerFn*>(data);
        (*r)(app::Answer::resolved(Json(response == GTK_RESPONSE_OK ? "Ok" : "Cancel")));
        // The reply comes first: destroying the dialog can release the closure and with it `r`.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<app::AnswerFn*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

void open_url(const Json& args, const app::AnswerFn& reply) {
  // A failure to open rejects with the error's text; success resolves with null.
  if (auto opened = platform::open_in_browser(text_of(args, "url")); !opened)
    return reply(app::Answer::rejected(opened.error().text()));
  reply(app::Answer::resolved(Json()));
}

}  // namespace

// Returns false for any other name, leaving the call to the caller, and then `reply` is not called
// here.
bool call_framework_service(GtkWindow* parent, std::string_view name, const Json& args, app::AnswerFn reply) {
  if (name == "plugin:dialog|open") {
    open_dialog(parent, args, std::move(reply));
    return true;
  }
  if (name == "plugin:dialog|message") {
    message_dialog(parent, args, std::move(reply));
    return true;
  }
  if (name == "plugin:opener|open_url") {
    open_url(args, reply);
    return true;
  }
  return false;
}

}  // namespace pelko::desktop
