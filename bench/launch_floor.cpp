// The least a GTK and WebKit program does before the companion can say
// "setup done": open the display, build a web context with one scheme of its
// own, and start loading a one-line page into a hidden window's web view.
// bench/launch starts it beside the companion, under the same display and
// load, so that the companion's own share of the launch figures shows.
// It prints the same timing lines as the companion and waits to be ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  static const char kPage[] = "<!doctype html><html><body><p>floor</p></body></html>";
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

}  // namespace

int main() {
  const auto start = Clock::now();
  std::fprintf(stderr, "timing: launch start +0 ms\n");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "launch_floor: cannot open the display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve_page, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_realize(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/index.html");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::fprintf(stderr, "timing: launch setup done +%lld ms\n", static_cast<long long>(elapsed.count()));
  gtk_main();
  return 0;
}
