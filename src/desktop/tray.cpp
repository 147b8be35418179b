#include "desktop/tray.hpp"

#include <gtk/gtk.h>

#include <atomic>

#include "app/core.hpp"
#include "assets/embedded.hpp"
#include "config/app_config.hpp"
#include "files/whole_file.hpp"
#include "platform/private_dir.hpp"
#include "support/log.hpp"

#ifdef PELKO_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace pelko::desktop {
namespace {

struct Item {
  std::string_view id;
  const char* label;
};
constexpr Item kItems[] = {
    {app::kTrayOpen, "Mở Pelko"},
    {app::kTrayPause, "Tạm ngừng / tiếp tục nhận khách"},
    {app::kTrayQuit, "Thoát Pelko"},
};

// The indicator library takes its icon from a file: the embedded icon is written into the private runtime folder.
std::string icon_folder() {
  auto dir = platform::private_runtime_dir(config::app().identifier);
  if (!dir) return {};
  const assets::Asset* icon = assets::find("128x128.png", assets::icons());
  if (!icon || std::string_view(icon->path) != "128x128.png") return {};
  auto bytes = assets::decompress(*icon);
  if (!bytes) return {};
  const auto folder = *dir / "icons";
  if (auto written = files::write_atomic(folder / "pelko.png", *bytes); !written) {
    log::get("tray").warn("tray icon {}: {}", (folder / "pelko.png").string(), written.error().full());
    return {};
  }
  return folder.string();
}

#ifdef PELKO_HAVE_APPINDICATOR
class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(std::function<void(const std::string&)> on_item) : on_item_(std::move(on_item)) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open_item = nullptr;
    for (const auto& item : kItems) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.label);
      g_object_set_data(G_OBJECT(widget), "pelko-id", const_cast<char*>(item.id.data()));
      g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      if (item.id == app::kTrayOpen) open_item = widget;
    }
    gtk_widget_show_all(menu);
    // An installed app's icon is in the theme under the app's identifier; otherwise the embedded one is used.
    const std::string& installed = config::app().identifier;
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), installed.c_str())) {
      indicator_ = app_indicator_new("pelko", installed.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    } else {
      const std::string folder = icon_folder();
      // Without a tray host the library falls back to a status icon and looks for this folder in the icon theme's
      // search path; when it is missing there, that search reads past the end of the list. Put it there first.
      if (!folder.empty()) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
      indicator_ =
          app_indicator_new_with_path("pelko", folder.empty() ? "" : "pelko", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                      folder.empty() ? nullptr : folder.c_str());
    }
    app_indicator_set_title(indicator_, "Pelko");
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // A middle click opens the window: the closest the indicator protocol comes to a click on the icon itself.
    app_indicator_set_secondary_activate_target(indicator_, open_item);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  bool available() const override { return connected_.load(); }

 private:
  static void on_activate(GtkMenuItem* widget, gpointer self) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "pelko-id"));
    static_cast<IndicatorTray*>(self)->on_item_(id ? id : "");
  }
  static void on_connection(AppIndicator*, gboolean connected, gpointer self) {
    static_cast<IndicatorTray*>(self)->connected_ = connected;
    log::get().info("tray host {}", connected ? "connected" : "gone");
  }

  std::function<void(const std::string&)> on_item_;
  AppIndicator* indicator_ = nullptr;
  std::atomic<bool> connected_{false};
};
#endif

class NoTray final : public Tray {
 public:
  bool available() const override { return false; }
};

}  // namespace

std::unique_ptr<Tray> Tray::create(std::function<void(const std::string& id)> on_item) {
#ifdef PELKO_HAVE_APPINDICATOR
  return std::make_unique<IndicatorTray>(std::move(on_item));
#else
  (void)on_item;
  return std::make_unique<NoTray>();
#endif
}

}  // namespace pelko::desktop
