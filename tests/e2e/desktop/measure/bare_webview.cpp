// The baseline for start-up measurements: a bare GTK window with a WebKit web view that loads
// the same console files from disk through a custom scheme (no compression, no bridge, no
// policy, no application core). Prints the milliseconds from process start to the page's load
// when it has loaded. Usage: ostrel-bare-webview DIST_DIR

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// The distribution folder from argv[1], set in main before the scheme handler can run.
std::string dist;

// Takes the process start time, field 22 of /proc/self/stat in clock ticks since boot, and
// subtracts it from CLOCK_BOOTTIME now. With a start of 5000 ticks at 100 ticks per second, 50000
// ms, and 51234 ms now, the result is 1234.
long long ms_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  // Parsing starts two characters after the last ')', past the command name, which may hold spaces
  // or parentheses; the first field read is number 3.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) start = std::stoull(field);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000 - static_cast<long long>(start) * 1000 / sysconf(_SC_CLK_TCK);
}

// Content type from the path's ending; anything not listed goes out as application/octet-stream.
const char* type_for(const std::string& p) {
  auto ends = [&](const char* s) { return p.size() >= strlen(s) && p.compare(p.size() - strlen(s), strlen(s), s) == 0; };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/" || path.empty()) path = "/index.html";
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((dist + path).c_str(), &data, &size, nullptr)) {
    g_file_get_contents((dist + "/index.html").c_str(), &data, &size, nullptr);
    path = "/index.html";
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type_for(path));
  // Drops this function's reference once the request is finished with the stream.
  g_object_unref(stream);
}

// Prints on every finished load and flushes, so a reader on a pipe gets the line at once.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded %lld ms after process start\n", ms_since_process_start());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIST_DIR\n", argv[0]);
    return 2;
  }
  dist = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), "bare");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1160, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  // Runs until the window is destroyed, which calls gtk_main_quit.
  gtk_main();
  return 0;
}
