/* The reference for the start-up benchmark: the smallest WebKitGTK window that shows the same page from a folder
 * through a custom scheme, prints "page loaded" when the load has finished, and nothing more. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* A minimal WebKitGTK window whose "bare" scheme serves files from the folder named by the first
   argument, which main stores in root before any request can arrive. serve maps each request path
   onto that folder and answers with the whole file read into memory, and on_load reports the
   finished load. */
static const char* root;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* file = g_build_filename(root, path && strcmp(path, "/") != 0 ? path : "index.html", NULL);
  gchar* body = NULL;
  gsize size = 0;
  /* An unreadable file is answered with index.html's text instead. */
  if (!g_file_get_contents(file, &body, &size, NULL)) {
    g_free(body);
    g_file_get_contents(g_build_filename(root, "index.html", NULL), &body, &size, NULL);
  }
  const char* type = g_str_has_suffix(file, ".js") ? "text/javascript" : g_str_has_suffix(file, ".css") ? "text/css"
                                                                                                     : "text/html";
  /* The stream takes body and frees it with g_free once done, so it is not freed here. */
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
  g_free(file);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  /* Only the finished event is printed; the started, redirected and committed events are ignored. */
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("page loaded\n");
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  root = argv[1];
  gtk_init(NULL, NULL);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 840);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
