#pragma once
// The desktop front end: a GTK window "main" showing the embedded page in a WebKit view, the command bridge from
// the page to the registry, and native events back to the page.
#include "lib/startup.hpp"

namespace pelko::desktop {

class DesktopFrontend final : public lib::Frontend {
 public:
  int run(std::shared_ptr<state::AppState> state, runtime::Runtime& runtime) override;
};

}  // namespace pelko::desktop
