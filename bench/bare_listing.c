/* The reference for bench/huge_folder.sh: a bare WebKitGTK page given the same folder listing as the app's, as one
 * JSON text through a custom scheme. Its script, timed from before it asks for the listing: fetch, JSON.parse, the
 * first 100 rows drawn (the time to the first row), then the rest as boxes of the rows' height (all in place); the
 * longest gap of the page's main thread meanwhile (a task rescheduling itself at once) and the longest time between
 * two frames. Prints "first <ms> filled <ms> gap <ms> frame <ms> entries <n>" and ends.
 *   bare_listing <listing.json> */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* listing;

static const char* kPage =
    "<!doctype html><meta charset=utf-8><body style='margin:0'><div id=tree style='height:800px;overflow:auto'></div>"
    "<script>\n"
    "const h = { gap: 0, frame: 0 }; let stop = false;\n"
    "const ch = new MessageChannel(); let last = performance.now();\n"
    "ch.port1.onmessage = () => { const now = performance.now(); h.gap = Math.max(h.gap, now - last); last = now;"
    " if (!stop) setTimeout(() => ch.port2.postMessage(0), 1); };\n"
    "let lastFrame = performance.now();\n"
    "const frame = (now) => { h.frame = Math.max(h.frame, now - lastFrame); lastFrame = now; if (!stop) "
    "requestAnimationFrame(frame); };\n"
    "setTimeout(async () => {\n"
    "  ch.port2.postMessage(0); requestAnimationFrame(frame);\n"
    "  await new Promise((r) => setTimeout(r, 1000));\n"
    "  h.gap = 0; h.frame = 0; const t0 = performance.now();\n"
    "  const list = JSON.parse(await (await fetch('bare://app/listing.json')).text());\n"
    "  const tree = document.getElementById('tree');\n"
    "  const ul = document.createElement('ul'); tree.appendChild(ul);\n"
    "  for (const e of list.slice(0, 100)) { const li = document.createElement('li'); li.style.height = '24px';"
    " li.textContent = e.name; ul.appendChild(li); }\n"
    "  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));\n"
    "  const first = performance.now() - t0;\n"
    "  for (let i = 100; i < list.length; i += 100) { const li = document.createElement('li');"
    " li.style.height = (Math.min(100, list.length - i) * 24) + 'px'; ul.appendChild(li); }\n"
    "  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));\n"
    "  const filled = performance.now() - t0;\n"
    "  await new Promise((r) => setTimeout(r, 500)); stop = true;\n"
    "  document.title = `first ${first.toFixed(0)} filled ${filled.toFixed(0)} gap ${h.gap.toFixed(0)} frame "
    "${h.frame.toFixed(0)} entries ${list.length}`;\n"
    "}, 0);\n"
    "</script>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* body = NULL;
  gsize size = 0;
  const char* type = "text/html";
  if (path && strcmp(path, "/listing.json") == 0) {
    g_file_get_contents(listing, &body, &size, NULL);
    type = "application/json";
  } else {
    body = g_strdup(kPage);
    size = strlen(kPage);
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
}

static void on_title(GObject* view, GParamSpec* spec, gpointer data) {
  (void)spec;
  (void)data;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title && g_str_has_prefix(title, "first ")) {
    printf("%s\n", title);
    fflush(stdout);
    gtk_main_quit();
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  listing = argv[1];
  gtk_init(NULL, NULL);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  GtkWidget* view = webkit_web_view_new_with_context(context);
  /* Painted as the app paints where GL is software only. */
  if (g_getenv("BARE_NO_GL"))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 840);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
