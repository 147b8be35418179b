#pragma once
// GTK and WebKit may only be touched on the main thread; this hands a function over to it from any thread.
#include <glib.h>

#include <utility>

namespace pelko::desktop {

// Always queued on the main loop, never run in place: g_main_context_invoke would run the function on the calling
// thread whenever the main thread is not inside its loop at that moment (while the window is being built, or after
// it has closed), touching GTK from a worker. Functions run in the order they were handed over.
template <class F>
void on_main_thread(F fn) {
  auto* boxed = new F(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace pelko::desktop
