#pragma once
// The tray icon (a StatusNotifierItem through the desktop's indicator library) with its three items: "Mở Pelko",
// "Tạm ngừng / tiếp tục nhận khách", "Thoát Pelko". A desktop without a tray host is normal: the icon then simply
// is not shown, and available() says so.
#include <functional>
#include <memory>
#include <string>

namespace pelko::desktop {

class Tray {
 public:
  // `on_item` receives the item id ("open", "pause", "quit") on the main thread.
  static std::unique_ptr<Tray> create(std::function<void(const std::string& id)> on_item);
  virtual ~Tray() = default;
  // True while a tray host shows the icon.
  virtual bool available() const = 0;
};

}  // namespace pelko::desktop
