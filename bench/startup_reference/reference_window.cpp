// A bare GTK + WebKitGTK program: one window, one web view, the page's files served from their
// folder through a custom scheme. Prints "setup done" once its window is up and the event loop
// runs, then quits: the point the app reaches when its setup step ends.
//
//   startup_reference_window DIST_DIR

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string g_dist;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/" || path.find("..") != std::string::npos) path = "/index.html";
  gchar* contents = nullptr;
  gsize length = 0;
  std::string file = g_dist + path;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    file = g_dist + "/index.html";
    g_file_get_contents(file.c_str(), &contents, &length, nullptr);
  }
  const char* type = g_str_has_suffix(file.c_str(), ".js") ? "text/javascript"
                     : g_str_has_suffix(file.c_str(), ".css") ? "text/css"
                                                              : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
  g_object_unref(stream);
}

gboolean report(gpointer) {
  std::fputs("setup done\n", stdout);
  std::fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    const bool help = argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
    std::fputs("usage: startup_reference_window DIST_DIR\n", help ? stdout : stderr);
    return help ? 0 : 2;
  }
  g_dist = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vandrels", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vandrels://localhost/index.html");
  g_idle_add(report, nullptr);
  gtk_main();
  return 0;
}
