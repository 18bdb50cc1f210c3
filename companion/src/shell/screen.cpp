#include "shell/screen.h"

#include <gtk/gtk.h>

namespace quillet::shell::screen {
namespace {

Monitor described(GdkMonitor* m) {
  GdkRectangle frame{}, work{};
  gdk_monitor_get_geometry(m, &frame);
  gdk_monitor_get_workarea(m, &work);
  const int s = gdk_monitor_get_scale_factor(m);
  return Monitor{frame.x * s, frame.y * s, static_cast<uint32_t>(frame.width * s),
                 static_cast<uint32_t>(frame.height * s), work.x * s, work.y * s,
                 static_cast<uint32_t>(work.width * s), static_cast<uint32_t>(work.height * s),
                 static_cast<double>(s)};
}

}  // namespace

std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) out.push_back(described(gdk_display_get_monitor(display, i)));
  return out;
}

std::optional<Monitor> primary() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  // An X server without RandR outputs names no primary: the first monitor serves.
  if (m == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return std::nullopt;
  return described(m);
}

}  // namespace quillet::shell::screen
