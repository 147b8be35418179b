#pragma once
// The command bridge between the page and the core. Messages are accepted only from the app's own page in the
// top frame (they must carry the secret the injected script was given); commands run off the main thread, one
// sync command at a time on the command thread; every answer goes back to the page on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>
#include <thread>

#include "app/core.hpp"

namespace pelko::desktop {

class Bridge {
 public:
  explicit Bridge(const app::Core& core);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Installs the page script and the message handler; the view and window are those of "main".
  void attach(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);

  const app::Core& core_;
  std::string token_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  boost::asio::io_context commands_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread command_thread_;
};

}  // namespace pelko::desktop
