#pragma once
// GTK and WebKit may only be touched on the main thread; this hands a function over to it from any thread.
#include <glib.h>

#include <utility>

namespace pelko::desktop {

template <class F>
void on_main_thread(F fn) {
  auto* boxed = new F(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace pelko::desktop
