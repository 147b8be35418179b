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
    log::get("desktop").warn("cannot save a download to {}: {}", path, error ? error->message : "bad path");
    if (error) g_error_free(error);
    webkit_download_cancel(download);
    return;
  }
  // The save dialog has already asked before replacing a file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

// A download waiting for its destination (the reference to it is held until then).
struct Asking {
  WebKitDownload* download;
  GtkWindow* parent;
  Asking(WebKitDownload* d, GtkWindow* p) : download(WEBKIT_DOWNLOAD(g_object_ref(d))), parent(p) {}
  ~Asking() { g_object_unref(download); }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;
};

void choose_destination(std::unique_ptr<Asking> asking, const std::string& folder, const std::string& name);

// The chosen path: an existing file is replaced only when the user says so (in the app's words, not GTK's, whose
// own question follows the system's language); otherwise the save dialog comes back with the same name. A link
// there counts as a file even when it leads nowhere (saving would create the file it names, elsewhere).
void destination_chosen(std::unique_ptr<Asking> asking, const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    return save_to(asking->download, path);
  const std::filesystem::path chosen(path);
  GtkWindow* parent = asking->parent;
  const Json question = {{"message", "Tệp \"" + chosen.filename().string() + "\" đã có. Ghi đè lên tệp này?"},
                         {"options",
                          {{"buttons", "OkCancel"},
                           {"kind", "warning"},
                           {"title", "Lưu tệp"},
                           {"okLabel", "Ghi đè"},
                           {"cancelLabel", "Hủy"}}}};
  auto held = std::make_shared<std::unique_ptr<Asking>>(std::move(asking));
  call_framework_service(parent, "plugin:dialog|message", question, [held, chosen](app::Answer answer) {
    const bool ok = answer.ok();
    if (ok && std::move(answer).take_text() == "\"Ok\"") return save_to((*held)->download, chosen.string());
    choose_destination(std::move(*held), chosen.parent_path().string(), chosen.filename().string());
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
  destination_chosen(std::move(asking), path);
}

// The save dialog, in `folder` with `name` filled in. A test build may answer it from its answer file instead.
void choose_destination(std::unique_ptr<Asking> asking, const std::string& folder, const std::string& name) {
  auto answer = app::Core::test_dialog_answer("save", Json{{"suggestedName", name}});
  if (auto press = answer ? press_answer(*answer) : std::nullopt) {
    press_dialog_button(*press);
    answer.reset();
  }
  if (answer) {
    // Answered later, as the real dialog is.
    struct Later {
      std::unique_ptr<Asking> asking;
      std::string path;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          std::unique_ptr<Later> later(static_cast<Later*>(p));
          destination_chosen(std::move(later->asking), later->path);
          return G_SOURCE_REMOVE;
        },
        new Later{std::move(asking), answer->is_string() ? answer->get<std::string>() : ""});
    return;
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Lưu tệp", asking->parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Lưu", "Hủy");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
  if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  // Taken back by on_chosen (the dialog answers once).
  g_signal_connect(chooser, "response", G_CALLBACK(on_chosen), asking.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer parent) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  choose_destination(std::make_unique<Asking>(download, static_cast<GtkWindow*>(parent)), documents ? documents : "",
                     suggested ? suggested : "");
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  log::get("desktop").warn("a download failed ({}): {}", destination ? destination : "no destination",
                           error ? error->message : "unknown error");
  const std::string message = std::string("Không lưu được tệp: ") + (error ? error->message : "lỗi không rõ");
  call_framework_service(static_cast<GtkWindow*>(data), "plugin:dialog|message",
                         Json{{"message", message}, {"options", {{"kind", "error"}, {"title", "Pelko"}}}},
                         [](const app::Answer&) {});
}

void on_finished(WebKitDownload* download, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  if (destination) log::get("desktop").info("saved a download to {}", destination);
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
