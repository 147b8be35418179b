// Why the app does not start, where a user who started it from the desktop's launcher sees it: a small native
// message box, once a display can be opened (without one, standard error is all there is).
#include <gtk/gtk.h>

#include "config/app_config.hpp"
#include "desktop/window.hpp"
#include "platform/messages_language.hpp"

namespace pelko::desktop {

void DesktopFrontend::refuse(const std::string& text) {
  app::Frontend::refuse(text);
  const auto& cfg = config::app();
  if (app::Core::test_dialog_answer("message", Json{{"message", text}, {"options", {{"kind", "error"}}}})) return;
  g_set_prgname(cfg.identifier.c_str());
  // GTK's own words (its file chooser's) in the app's language; the locale is set here, not again by GTK.
  platform::use_messages_language("vi");
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                          "Pelko không khởi động được");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), "Đóng", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(box), cfg.product_name.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace pelko::desktop
