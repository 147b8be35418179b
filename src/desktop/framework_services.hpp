#pragma once
// The window's own services that the page may call beside the app's commands: the folder picker, the message box
// and opening a web address in the user's browser. Nothing else of the kind is offered.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "app/core.hpp"
#include "support/json.hpp"

namespace pelko::desktop {

// True when `name` is one of the services; the reply is then called once, later, on the main thread. Runs on
// the main thread.
bool call_framework_service(GtkWindow* parent, std::string_view name, const Json& args, app::AnswerFn reply);

}  // namespace pelko::desktop
