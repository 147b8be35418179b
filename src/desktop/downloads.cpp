#include "desktop/downloads.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/automation.hpp"
#include "desktop/framework_services.hpp"
#include "desktop/scheme.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

// Sets where the download goes, or cancels it when no path was chosen.
void save_to(WebKitDownload* download, const std::string& path) {
  if (path.empty()) {
    webkit_download_cancel(download);
    return;
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    log::get("desktop")->warn("cannot save a download to {}: {}", path, error ? error->message : "bad path");
    if (error) g_error_free(error);
    webkit_download_cancel(download);
    return;
  }
  // The save dialog has already asked before replacing a file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

struct Asking {
  WebKitDownload* download;
  GtkWindow* parent;
  ~Asking() { g_object_unref(download); }
};

void ask_destination(WebKitDownload* download, const std::string& folder, const std::string& name, GtkWindow* parent);

// An existing file is replaced only when the user says so (in the app's words, not GTK's); otherwise the save
// dialog comes back with the same name.
void confirm_replace(std::unique_ptr<Asking> asking, std::string path) {
  const std::string name = std::filesystem::path(path).filename().string();
  GtkWindow* parent = asking->parent;
  const Json question = {{"message", "Tệp \"" + name + "\" đã có. Ghi đè lên tệp này?"},
                         {"options",
                          {{"buttons", "OkCancel"},
                           {"kind", "warning"},
                           {"title", "Lưu tệp"},
                           {"okLabel", "Ghi đè"},
                           {"cancelLabel", "Hủy"}}}};
  auto shared = std::make_shared<std::unique_ptr<Asking>>(std::move(asking));
  call_framework_service(parent, "plugin:dialog|message", question, [shared, path](app::Answer answer) {
    Asking& a = **shared;
    const bool ok = answer.ok();
    if (ok && std::move(answer).take_text() == "\"Ok\"") return save_to(a.download, path);
    const std::filesystem::path p(path);
    ask_destination(a.download, p.parent_path().string(), p.filename().string(), a.parent);
  });
}

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  g_object_unref(dialog);
  std::error_code ec;
  if (!path.empty() && std::filesystem::exists(path, ec)) return confirm_replace(std::move(asking), std::move(path));
  save_to(asking->download, path);
}

void ask_destination(WebKitDownload* download, const std::string& folder, const std::string& name, GtkWindow* parent) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Lưu tệp", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Lưu", "Hủy");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
  if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  // Closed by on_chosen (the dialog answers once).
  auto* asking = new Asking{WEBKIT_DOWNLOAD(g_object_ref(download)), parent};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chosen), asking);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void ask_destination(WebKitDownload* download, const char* suggested, GtkWindow* parent) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  ask_destination(download, documents ? documents : "", suggested ? suggested : "", parent);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  const Json asked = {{"suggestedName", suggested ? suggested : ""}};
  auto answer = app::Core::test_dialog_answer("save", asked);
  if (auto press = answer ? press_answer(*answer) : std::nullopt) {
    press_dialog_button(*press);
    answer.reset();
  }
  if (answer) {
    // Answered later, as the real dialog is.
    struct Later {
      WebKitDownload* download;
      std::string path;
    };
    auto* later =
        new Later{WEBKIT_DOWNLOAD(g_object_ref(download)), answer->is_string() ? answer->get<std::string>() : ""};
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* l = static_cast<Later*>(p);
          save_to(l->download, l->path);
          g_object_unref(l->download);
          delete l;
          return G_SOURCE_REMOVE;
        },
        later);
    return TRUE;
  }
  ask_destination(download, suggested, static_cast<GtkWindow*>(data));
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  log::get("desktop")->warn("a download failed ({}): {}", destination ? destination : "no destination",
                            error ? error->message : "unknown error");
  const std::string message = std::string("Không lưu được tệp: ") + (error ? error->message : "lỗi không rõ");
  call_framework_service(static_cast<GtkWindow*>(data), "plugin:dialog|message",
                         Json{{"message", message}, {"options", {{"kind", "error"}, {"title", "Pelko"}}}},
                         [](app::Answer) {});
}

void on_finished(WebKitDownload* download, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  if (destination) log::get("desktop")->info("saved a download to {}", destination);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer parent) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), parent);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), parent);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

bool is_app_blob_uri(const char* uri) {
  return uri && g_str_has_prefix(uri, "blob:") && g_str_has_prefix(uri + 5, kAppPrefix);
}

void handle_downloads(WebKitWebContext* context, GtkWindow* parent) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), parent);
}

}  // namespace pelko::desktop
