#include "shell/screens.h"

#include <algorithm>
#include <cmath>

namespace quillet::shell::screens {
namespace {

using quillet::windows::Chrome;
using quillet::windows::Rect;

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (display == nullptr) return nullptr;
  if (native != nullptr) return gdk_display_get_monitor_at_window(display, native);
  // Not yet realised: the monitor under its centre as it will be placed.
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  return gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
}

// The menu bar that GtkApplicationWindow keeps among its internal children.
GtkWidget* find_menubar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  gtk_container_forall(GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer data) {
    auto* out = static_cast<GtkWidget**>(data);
    if (*out == nullptr) *out = find_menubar(child);
  }, &found);
  return found;
}

}  // namespace

std::optional<std::size_t> main_index() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (primary == nullptr) return std::nullopt;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == primary) return static_cast<std::size_t>(i);
  return std::nullopt;
}

std::optional<quillet::windows::Point> pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (device == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  return quillet::windows::Point{double(x), double(y)};
}

std::optional<Area> work_area_of(GtkWindow* window) {
  GdkMonitor* monitor = monitor_of(window);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  return Area{double(work.x), double(work.y), double(work.width), double(work.height)};
}

Chrome chrome_of(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return {};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  int x = 0, y = 0;
  gdk_window_get_origin(native, &x, &y);
  const int width = gdk_window_get_width(native), height = gdk_window_get_height(native);
  return {double(std::max(x - frame.x, 0)), double(std::max(frame.x + frame.width - x - width, 0)),
          double(std::max(y - frame.y, 0)), double(std::max(frame.y + frame.height - y - height, 0))};
}

int menubar_height(GtkWindow* window) {
  GtkWidget* menubar = find_menubar(GTK_WIDGET(window));
  if (menubar == nullptr || !gtk_widget_get_visible(menubar)) return 0;
  const int allocated = gtk_widget_get_allocated_height(menubar);
  if (gtk_widget_get_mapped(menubar) && allocated > 1) return allocated;
  int natural = 0;
  gtk_widget_get_preferred_height(menubar, nullptr, &natural);
  return natural;
}

Rect outer_of(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    return {double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
  }
  const Chrome chrome = chrome_of(window);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  return {double(x), double(y), width + chrome.horizontal(), height + chrome.vertical()};
}

void fit_inside(GtkWindow* window, int width, int height, int min_width, int min_height) {
  const auto work = work_area_of(window);
  if (!work) {
    gtk_window_resize(window, width, height);
    return;
  }
  const Chrome chrome = chrome_of(window);
  Rect outer = outer_of(window);
  outer.width = width + chrome.horizontal();
  outer.height = height + chrome.vertical();
  const Rect inside = quillet::windows::keep_inside(outer, *work, min_width + chrome.horizontal(),
                                                    min_height + chrome.vertical());
  gtk_window_resize(window, static_cast<int>(std::lround(inside.width - chrome.horizontal())),
                    static_cast<int>(std::lround(inside.height - chrome.vertical())));
  if (inside.x != outer.x || inside.y != outer.y)
    gtk_window_move(window, static_cast<int>(std::lround(inside.x)), static_cast<int>(std::lround(inside.y)));
}

void keep_whole_when_mapped(GtkWindow* window) {
  static const char kOnce[] = "quillet-keep-whole";
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer tag) -> gboolean {
                     g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, tag);
                     // The window manager's frame is known once the loop has handled the map.
                     g_idle_add(+[](gpointer data) -> gboolean {
                       auto* window = GTK_WINDOW(data);
                       if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
                         int width = 0, height = 0;
                         gtk_window_get_size(window, &width, &height);
                         fit_inside(window, width, height, std::min(width, 380), std::min(height, 200));
                       }
                       g_object_unref(window);
                       return G_SOURCE_REMOVE;
                     }, g_object_ref(widget));
                     return FALSE;
                   }),
                   const_cast<char*>(kOnce));
}

}  // namespace quillet::shell::screens
