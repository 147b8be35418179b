#pragma once
// The desktop front end: a GTK window "main" showing the embedded page in a WebKit view, the command bridge from
// the page to the registry, native events back to the page, the tray, the close rule and the single-instance
// hand-over.
#include <memory>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "platform/single_instance.hpp"

namespace pelko::desktop {

class DesktopFrontend final : public app::Frontend {
 public:
  explicit DesktopFrontend(std::vector<std::string> args) : args_(std::move(args)) {}
  bool hand_over_to_running_instance() override;
  int run(std::shared_ptr<state::AppState> state, runtime::Runtime& runtime) override;

 private:
  std::vector<std::string> args_;
  std::optional<platform::SingleInstance> instance_;
};

}  // namespace pelko::desktop
