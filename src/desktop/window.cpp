#include "desktop/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "assets/embedded.hpp"
#include "config/app_config.hpp"
#include "desktop/automation.hpp"
#include "desktop/bridge.hpp"
#include "desktop/delivery.hpp"
#include "desktop/downloads.hpp"
#include "desktop/framework_services.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/navigation.hpp"
#include "desktop/scheme.hpp"
#include "desktop/tray.hpp"
#include "platform/messages_language.hpp"
#include "platform/system.hpp"
#include "platform/this_process.hpp"
#include "support/log.hpp"

namespace pelko::desktop {
namespace {

// The app as the core sees it: events to the page, the main window brought forward. Safe from any thread.
// Ending the app: the window goes away at once, but the web engine stays up a moment longer, because it writes
// the page's local storage from its helper processes shortly after each change.
constexpr guint kStorageSettleMs = 1000;

constexpr char kNoDisplay[] =
    "Pelko cần một màn hình đồ họa nhưng không mở được màn hình nào (biến DISPLAY hoặc WAYLAND_DISPLAY chưa được "
    "đặt, hoặc máy chủ hiển thị không trả lời). Hãy chạy Pelko trong phiên làm việc đồ họa.";

// Set on the main thread once the app has begun to end; a later launch is then no longer taken over.
bool g_closing = false;

void quit_app(GtkWindow* window) {
  g_closing = true;
  gtk_widget_hide(GTK_WIDGET(window));
  gtk_main_quit();
}

void on_destroy(GtkWidget*, gpointer) {
  g_closing = true;
  gtk_main_quit();
}

// A later launch, heard on the guard's thread: taken (the window comes forward) only while the app is not ending,
// which is decided on the main thread, where the app ends. A main thread that does not answer in time counts as
// not taking it, so the launch is never told it was handed over to nothing.
bool take_second_launch(const app::Core& core) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto taken = answer->get_future();
  on_main_thread([&core, answer] {
    if (!g_closing) {
      log::get("desktop").debug("a later launch brings the window forward");
      core.second_launch();
    }
    answer->set_value(!g_closing);
  });
  return taken.wait_for(std::chrono::seconds(3)) == std::future_status::ready && taken.get();
}

// The engine's own context menu speaks English and offers page actions (back, forward, reload, open link) that
// mean nothing in this app. Only the editing actions stay, in Vietnamese (and the inspector in a test build); with
// none of them there is no menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static const std::pair<WebKitContextMenuAction, const char*> kKept[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cắt"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Sao chép"},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Dán"},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "Dán dạng văn bản thuần"},
      {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Xóa"},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Chọn tất cả"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Sao chép địa chỉ liên kết"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "Sao chép ảnh"},
      {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "Chèn biểu tượng cảm xúc"},
      {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "Kiểm tra phần tử"},
  };
  std::vector<WebKitContextMenuAction> actions;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (webkit_context_menu_item_is_separator(entry)) continue;
    actions.push_back(webkit_context_menu_item_get_stock_action(entry));
  }
  webkit_context_menu_remove_all(menu);
  for (const auto& [action, label] : kKept)
    if (std::find(actions.begin(), actions.end(), action) != actions.end())
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, label));
  return webkit_context_menu_get_n_items(menu) == 0;  // true: no menu at all
}

class DesktopApp final : public app::Subscriber {
 public:
  DesktopApp(WebKitWebView* view, GtkWindow* window, std::shared_ptr<PageDelivery> delivery)
      : refs_(std::make_shared<Refs>()), delivery_(std::move(delivery)) {
    g_weak_ref_init(&refs_->view, view);
    g_weak_ref_init(&refs_->window, window);
  }

  void event(std::string_view name, std::string payload_json) override {
    delivery_->event(std::string(name), std::move(payload_json));
  }

  // Ends the app the way closing its window does, so the page's storage is written first.
  void quit(int status) override {
    status_ = status;
    with_window(quit_app);
  }
  int status() const { return status_.load(); }

  void show_window() override {
    with_window([](GtkWindow* w) {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_deiconify(w);
      gtk_window_present(w);
    });
  }

 private:
  // Events and requests may still arrive while the window goes away: they then find nothing.
  struct Refs {
    GWeakRef view;
    GWeakRef window;
    ~Refs() {
      g_weak_ref_clear(&view);
      g_weak_ref_clear(&window);
    }
  };

  template <class F>
  void with_window(F fn) {
    on_main_thread([refs = refs_, fn] {
      if (auto* w = static_cast<GtkWindow*>(g_weak_ref_get(&refs->window))) {
        fn(w);
        g_object_unref(w);
      }
    });
  }

  std::shared_ptr<Refs> refs_;
  std::shared_ptr<PageDelivery> delivery_;
  std::atomic<int> status_{0};
};

struct Shell {
  app::Core& core;
  std::shared_ptr<DesktopApp> app;
  std::unique_ptr<Tray> tray;
  WebKitWebView* view;
  GtkWindow* window;
  // The page is being asked, or the user is, whether the window may close: a second close waits for that answer.
  bool asking = false;
  // The fallback that finishes the start-up should the page never finish loading (0 once it has run or been
  // removed), and whether it has been finished.
  guint finish_timeout = 0;
  bool finished = false;
};

// The question before anything not saved is dropped: the app's own, in Vietnamese. `answer` hears true for "close
// anyway", on the main loop (the box may answer before this returns).
void ask_to_drop_unsaved(GtkWindow* window, std::function<void(bool)> answer) {
  const Json question = {{"message", "Có file chưa lưu. Đóng Pelko và bỏ các thay đổi chưa lưu?"},
                         {"options",
                          {{"buttons", "OkCancel"},
                           {"kind", "warning"},
                           {"title", "Pelko"},
                           {"okLabel", "Đóng và bỏ thay đổi"},
                           {"cancelLabel", "Ở lại"}}}};
  call_framework_service(window, "plugin:dialog|message", question, [answer = std::move(answer)](app::Answer reply) {
    const bool ok = reply.ok() && std::move(reply).take_text() == "\"Ok\"";
    answer(ok);
  });
}

// Runs the page's "beforeunload" listeners as the engine does before a page closes, and says whether one of them
// cancelled it (the page holds something not saved). The window runs them itself: the engine's own close skips
// them for a page the user has not clicked or typed in yet, and accepts them unasked while a WebDriver session
// drives the view, so the page's word would depend on who is at the keyboard.
constexpr char kUnsavedProbe[] =
    "(() => { const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e); "
    "return e.defaultPrevented; })()";

void on_unsaved_probed(GObject* view, GAsyncResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (g_closing) {
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    return;
  }
  if (!value) {
    // The page could not be asked this way (it is between loads): the engine's own close asks it instead.
    log::get("desktop").warn("could not ask the page before closing: {}", error ? error->message : "no answer");
    if (error) g_error_free(error);
    shell->asking = false;
    webkit_web_view_try_close(shell->view);
    return;
  }
  const bool unsaved = jsc_value_to_boolean(value);
  g_object_unref(value);
  if (!unsaved) return quit_app(shell->window);
  ask_to_drop_unsaved(shell->window, [shell](bool drop) {
    shell->asking = false;
    if (drop && !g_closing) quit_app(shell->window);
  });
}

// Closing "main": refused while the seller serves; the window goes to the tray, or to the task bar when no tray
// host shows our icon (so the user can always get it back), with the page as it is. Otherwise the page is asked
// first whether it holds something not saved (a file being edited), and the user is asked before that is dropped;
// a page that does not answer any more is not waited for.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (!shell->core.hide_on_close()) {
    // A page that no longer answers cannot be asked: the window closes as it is.
    if (!webkit_web_view_get_is_web_process_responsive(shell->view)) quit_app(GTK_WINDOW(window));
    else if (!shell->asking) {
      shell->asking = true;
      webkit_web_view_evaluate_javascript(shell->view, kUnsavedProbe, -1, nullptr, nullptr, nullptr, on_unsaved_probed,
                                          shell);
    }
    return TRUE;
  }
  if (shell->tray && shell->tray->available()) gtk_widget_hide(window);
  else gtk_window_iconify(GTK_WINDOW(window));
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer window) { quit_app(GTK_WINDOW(window)); }

// The engine asks before the page is left or closed by its own means (a reload while something is not saved): the
// question is the app's own, not the engine's. Other script dialogs keep the engine's handling (the page never
// opens them).
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  webkit_script_dialog_ref(dialog);
  // The engine hears the answer from the main loop, after this handler has returned.
  ask_to_drop_unsaved(GTK_WINDOW(window), [dialog](bool drop) {
    webkit_script_dialog_confirm_set_confirmed(dialog, drop);
    g_idle_add(
        [](gpointer d) -> gboolean {
          webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(d));
          webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(d));
          return G_SOURCE_REMOVE;
        },
        dialog);
  });
  return TRUE;
}

// The default icons reach windows made from then on; the window that already shows gets them set on it too (GTK does
// not give a shown window a default set later).
void set_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (const auto& asset : assets::icons()) {
    auto bytes = assets::decompress(asset);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      icons = g_list_append(icons, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    } else {
      log::get().warn("failed to load the default window icon from the application icon resource: {}",
                      error ? error->message : "unknown error");
      if (error) g_error_free(error);
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (!icons) {
    log::get().warn("failed to load the default window icon from the application icon resource: none embedded");
    return;
  }
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
  // An installed app has its icon in the theme under its identifier: that one scales to every size the desktop asks.
  const char* installed = config::app().identifier.c_str();
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), installed)) {
    gtk_window_set_default_icon_name(installed);
    gtk_window_set_icon_name(window, installed);
  }
}

// What can wait until the page has loaded (or a few seconds at the latest) is done then, not before the window: the
// window's icons (decoding them loads the image loaders and the icon theme), which otherwise came before the page's
// processes started.
constexpr guint kFinishLatestMs = 3000;

void finish_start_up(Shell* shell) {
  if (shell->finish_timeout != 0) {
    g_source_remove(shell->finish_timeout);
    shell->finish_timeout = 0;
  }
  if (shell->finished || g_closing) return;
  shell->finished = true;
  set_icons(shell->window);
}

void on_load_for_start_up(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_for_start_up), data);
  finish_start_up(static_cast<Shell*>(data));
}

// Marks when the page has loaded (start-up benchmarks and tests read it from the debug log).
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) log::get("desktop").debug("page loaded");
}

// Marks when the window first shows, the same way.
void on_first_map(GtkWidget* window, gpointer) {
  log::get("desktop").debug("window shown");
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_first_map), nullptr);
}

// A crashed page process leaves a blank window: load the page again, unless it crashed again right away. A page
// process that ends while the app ends is no crash: ending the desktop session signals every process of the app at
// once, and a page started now would only be cut off in turn (while it starts up, which the engine does not
// survive). Whether the app is ending is decided once every source already due has run, so that a signal which
// came with the page's end is handled first.
struct PageEnded {
  GWeakRef view;
  WebKitWebProcessTerminationReason reason;
};

gboolean after_page_process_ended(gpointer data) {
  std::unique_ptr<PageEnded> ended(static_cast<PageEnded*>(data));
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&ended->view));
  g_weak_ref_clear(&ended->view);
  if (!view) return G_SOURCE_REMOVE;
  if (g_closing) {
    log::get("desktop").info("the page's process ended while the app was ending");
  } else {
    static gint64 last_reload = 0;
    const gint64 now = g_get_monotonic_time();
    const bool again_at_once = last_reload != 0 && now - last_reload < 10 * G_USEC_PER_SEC;
    log::get("desktop").error("the page's process ended ({}){}",
                              ended->reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory",
                              again_at_once ? "" : "; reloading the page");
    if (!again_at_once) {
      last_reload = now;
      webkit_web_view_load_uri(view, (std::string(kAppPrefix) + config::app().window.start_page).c_str());
    }
  }
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  auto* ended = new PageEnded{{}, reason};
  g_weak_ref_init(&ended->view, view);
  g_idle_add_full(G_PRIORITY_LOW, after_page_process_ended, ended, nullptr);
}

void let_page_storage_settle() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      kStorageSettleMs,
      [](gpointer user) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(user));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

WebKitWebContext* make_context(const std::filesystem::path& data_folder) {
  // The page's local storage persists in the data folder, one per profile.
  const std::string base = (data_folder / "webview").string();
  const std::string cache = (data_folder / "webview" / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_app_scheme(context);
  return context;
}

}  // namespace

int DesktopFrontend::run(app::Core& core) {
  const auto& cfg = config::app();
  // The desktop matches the window to its entry dev.pelko.desktop.desktop by this name (Wayland's app id, the X11
  // class name) and by the class "Pelko" (its StartupWMClass).
  g_set_prgname(cfg.identifier.c_str());
  // GTK's own words (its file chooser's) in the app's language; the locale is set here, not again by GTK.
  platform::use_messages_language("vi");
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", kNoDisplay);
    return 1;
  }
  gdk_set_program_class(cfg.product_name.c_str());
  g_set_application_name(cfg.product_name.c_str());
  const bool automated = automation_requested(args_);
  // Logging out or a plain kill ends the app the way closing its window does (a signal once it is ending changes
  // nothing). The handlers take the signals on the app's other threads: this one, where the web engine starts its
  // helper processes, no longer receives them, and neither do those helpers (ending the session signals the whole
  // group at once, and a helper cut off while it starts up takes the engine down); they end when the app ends.
  static GtkWidget* ending_window = nullptr;
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          if (!g_closing && ending_window) quit_app(GTK_WINDOW(ending_window));
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  platform::block_ending_signals_in_this_thread();

  WebKitWebContext* context = make_context(core.data_folder());
  if (automated) enable_automation(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, test_build());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU the engine's GL is Mesa's software rasterizer (llvmpipe), and the engine draws with it from
  // several threads at once (its compositor and its painting workers, each with a context of its own). Mesa 22's
  // llvmpipe, checking whether a texture is in use, reads every context's scenes without their lock while their
  // own threads reset them: under a busy page the page's process died now and then of a protection fault in
  // swrast_dri.so on the compositor's thread, and the page was loaded again. Where GL is software anyway, the
  // engine paints the page on the CPU without GL.
  if (platform::software_gl_only()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::get("desktop").info("no GPU to draw with: the page is painted without GL");
  }
  lock_navigation(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, cfg.window.label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), cfg.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), cfg.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), cfg.window.width, cfg.window.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkGeometry geometry{};
  geometry.min_width = cfg.window.min_width;
  geometry.min_height = cfg.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  handle_downloads(context, GTK_WINDOW(window));
  ending_window = window;
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(window, "map", G_CALLBACK(on_first_map), nullptr);

  auto delivery = PageDelivery::attach(view);
  Shell shell{core, std::make_shared<DesktopApp>(view, GTK_WINDOW(window), delivery), nullptr, view,
              GTK_WINDOW(window)};
  core.subscribe(shell.app);
  Bridge bridge(core);
  bridge.attach(content, view, GTK_WINDOW(window), delivery);
  if (automated) attach_automation(context, view, GTK_WINDOW(window));

  shell.tray = Tray::create([&core](const std::string& id) { core.tray_item(id); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_for_start_up), &shell);
  shell.finish_timeout = g_timeout_add(
      kFinishLatestMs,
      [](gpointer data) -> gboolean {
        auto* waiting = static_cast<Shell*>(data);
        waiting->finish_timeout = 0;
        g_signal_handlers_disconnect_by_func(waiting->view, reinterpret_cast<gpointer>(on_load_for_start_up), data);
        finish_start_up(waiting);
        return G_SOURCE_REMOVE;
      },
      &shell);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
  core.serve_later_launches([&core] { return take_second_launch(core); });

  webkit_web_view_load_uri(view, (std::string(kAppPrefix) + cfg.window.start_page).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_closing = true;
  // The page may still finish loading while its storage settles below: the fallback is removed once, here.
  if (shell.finish_timeout != 0) g_source_remove(std::exchange(shell.finish_timeout, 0));
  // The window is gone: the application ends with it, once the page's storage is on disk.
  let_page_storage_settle();
  app::Core::end(shell.app->status());
  return 0;
}

}  // namespace pelko::desktop
