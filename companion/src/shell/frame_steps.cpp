#include "shell/frame_steps.h"

#include "shell/main_thread.h"
#include "shell/motion.h"

#include <algorithm>
#include <cmath>

namespace quillet::shell::frame_steps {
namespace {

namespace fits = quillet::windows::motion;

bool visible(GtkWindow* window) { return gtk_widget_get_visible(GTK_WIDGET(window)); }

// The frame with its inner height changed by `by`; the top edge stays.
motion::Frame taller(motion::Frame frame, double by) {
  frame.height += by;
  return frame;
}

// Keeps the whole window, its decoration included, on its monitor's work
// area; one larger than the area keeps its left and top edges on it.
motion::Frame kept_on_work_area(GtkWindow* window, motion::Frame frame) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = native && display ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  if (monitor == nullptr) return frame;
  GdkRectangle work{}, outer{};
  gdk_monitor_get_workarea(monitor, &work);
  gdk_window_get_frame_extents(native, &outer);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const double outer_width = frame.width + std::max(0, outer.width - width);
  const double outer_height = frame.height + std::max(0, outer.height - height);
  frame.x = std::clamp(frame.x, double(work.x), std::max(work.x + work.width - outer_width, double(work.x)));
  frame.y = std::clamp(frame.y, double(work.y), std::max(work.y + work.height - outer_height, double(work.y)));
  return frame;
}

}  // namespace

void compose(GtkWindow* window, double height, bool recently_shown) {
  main_thread::assert_current("frame_steps::compose");
  const motion::Frame frame = motion::frame_of(window);
  const double grow = height - frame.height;
  const auto move = fits::compose_fit(grow, visible(window), recently_shown, motion::reduce_motion());
  if (move.moves) motion::glide(window, kept_on_work_area(window, taller(frame, grow)), move.animate, move.seconds);
}

void settings(GtkWindow* window, double height, bool animate, bool hidden, const std::function<void()>& first_show) {
  main_thread::assert_current("frame_steps::settings");
  const motion::Frame frame = motion::frame_of(window);
  const double change = height - frame.height;
  const auto move = fits::settings_fit(change, animate, hidden, motion::reduce_motion());
  if (move.moves) motion::glide(window, kept_on_work_area(window, taller(frame, change)), move.animate, move.seconds);
  if (hidden && first_show) first_show();
}

void note(GtkWindow* window, double width, double height, bool initial, std::optional<bool> animate) {
  main_thread::assert_current("frame_steps::note");
  motion::Frame frame = motion::frame_of(window);
  frame.width = width;
  frame.height = height;
  frame = kept_on_work_area(window, frame);
  const auto move = fits::note_fit(visible(window), initial, animate, motion::reduce_motion());
  motion::glide(window, frame, move.animate, move.seconds);
}

}  // namespace quillet::shell::frame_steps
