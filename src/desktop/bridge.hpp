#pragma once
// The command bridge between the page and the core. The page's script posts each command to the app's own scheme;
// its answer comes back as a script run in the page, the road the events take, so the page gets answers and events
// in the order the native side sends them. Requests are accepted only from the app's own page in the top
// frame (they must carry the secret the injected script was given); commands run off the main thread, one sync
// command at a time on the command thread; every answer goes back to the page on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/core.hpp"
#include "desktop/bridge_limits.hpp"
#include "desktop/delivery.hpp"

namespace pelko::desktop {

class Bridge {
 public:
  explicit Bridge(const app::Core& core);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Installs the page script and takes the requests it posts; the view and window are those of "main".
  // Answers reach the page through `delivery`.
  void attach(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window,
              std::shared_ptr<PageDelivery> delivery);

 private:
  // A request the page's script posted to the app's scheme: finished at once with whether the call was taken; the
  // command's answer follows as a script run in the page.
  void on_request(WebKitURISchemeRequest* request);

  const app::Core& core_;
  std::string token_;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<PageDelivery> delivery_;
  GtkWindow* window_ = nullptr;
  boost::asio::io_context commands_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread command_thread_;
};

}  // namespace pelko::desktop
