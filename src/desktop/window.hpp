#pragma once
// The desktop front end: a GTK window "main" showing the embedded page in a WebKit view, the command bridge from
// the page to the core, native events back to the page, the tray, the close rule and the single-instance
// hand-over.
#include <memory>
#include <string>
#include <vector>

#include "app/core.hpp"

namespace pelko::desktop {

class DesktopFrontend final : public app::Frontend {
 public:
  explicit DesktopFrontend(std::vector<std::string> args) : args_(std::move(args)) {}
  bool single_instance() const override { return true; }
  int run(app::Core& core) override;
  // Also in a small message box when a display can be opened (test builds take the box's answer from
  // PELKO_TEST_DIALOG_ANSWERS, as a "message").
  void refuse(const std::string& text) override;

 private:
  std::vector<std::string> args_;
};

}  // namespace pelko::desktop
