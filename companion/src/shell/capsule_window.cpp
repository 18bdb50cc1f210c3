#include "shell/capsule_window.h"

#include "shell/appearance.h"
#include "shell/main_thread.h"
#include "shell/motion.h"

#include <cmath>
#include <numbers>

namespace quillet::shell::capsule_window {
namespace {

constexpr char kTitle[] = "Quillet Companion";
constexpr double kStripRadius = 18;
constexpr double kFitSeconds = 0.16;

// The desktop's appearance as last seen: asking it may take a D-Bus round
// trip, too slow for every frame drawn.
bool dark = false;

void rounded(cairo_t* cr, const pill::Rect& r) {
  const double radius = std::min(kStripRadius, std::min(r.width, r.height) / 2);
  const double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -pi / 2, 0);
  cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, pi / 2);
  cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, pi / 2, pi);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

pill::Rect strip_of(GtkWidget* widget) {
  return pill::backdrop_strip(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
}

// Clears the window to transparent before the page draws.
gboolean clear_ground(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Lays the strip, in the desktop's light or dark appearance, under what the
// page drew: the web view replaces the pixels it covers, transparent ones
// too, so the strip goes in behind them once the page is drawn.
gboolean draw_backdrop(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
  if (dark) cairo_set_source_rgba(cr, 0.16, 0.16, 0.18, 0.92);
  else cairo_set_source_rgba(cr, 0.97, 0.97, 0.98, 0.92);
  rounded(cr, strip_of(widget));
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

GtkWindow* build(Program& app) {
  main_thread::assert_current("capsule_window::build");
  if (GtkWindow* existing = app.windows->window(pill::kLabel)) return existing;
  WindowOptions options;
  options.width = static_cast<int>(pill::kWidth);
  options.height = static_cast<int>(pill::kHeight);
  options.visible = false;
  options.decorated = false;
  options.menubar = false;
  GtkWindow* window = app.windows->open(pill::kLabel, pill::kPage, options);
  if (window == nullptr) return nullptr;
  app.windows->set_title(pill::kLabel, kTitle);
  GtkWidget* widget = GTK_WIDGET(window);

  static const bool following = [&app] {
    appearance::follow([&app] {
      dark = appearance::current() == tray_icon::Appearance::Dark;
      if (GtkWindow* capsule = app.windows->window(pill::kLabel)) gtk_widget_queue_draw(GTK_WIDGET(capsule));
    });
    return true;
  }();
  (void)following;
  dark = appearance::current() == tray_icon::Appearance::Dark;

  // Transparent: an RGBA visual, no theme background, a clear web view.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) gtk_widget_set_visual(widget, rgba);
  gtk_widget_set_app_paintable(widget, TRUE);
  // The page fills the window and repaints parts of itself alone: the ground
  // is cleared and the strip laid with each of its draws.
  GtkWidget* page = GTK_WIDGET(app.windows->view(pill::kLabel));
  g_signal_connect(page, "draw", G_CALLBACK(clear_ground), nullptr);
  g_signal_connect_after(page, "draw", G_CALLBACK(draw_backdrop), nullptr);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(page), &clear);

  GdkGeometry limits{};
  limits.min_width = static_cast<int>(pill::kMinWidth);
  limits.max_width = static_cast<int>(pill::kMaxWidth);
  limits.min_height = limits.max_height = static_cast<int>(pill::kHeight);
  gtk_window_set_geometry_hints(window, nullptr, &limits, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, static_cast<int>(pill::kWidth), static_cast<int>(pill::kHeight));

  // Floating on every workspace, out of the task list, never focused; a
  // click still reaches the page, since X delivers it whatever the focus.
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { fit_backdrop(GTK_WINDOW(w)); }), nullptr);
  return window;
}

void float_up(GtkWindow* window) {
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_widget_show(GTK_WIDGET(window));
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_raise(native);
}

void fit_backdrop(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_realized(widget)) return;
  if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    gtk_widget_shape_combine_region(widget, nullptr);
  } else {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, std::max(width, 1), std::max(height, 1));
    cairo_t* cr = cairo_create(mask);
    rounded(cr, pill::backdrop_strip(width, height));
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(widget, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
  }
  gtk_widget_queue_draw(widget);
}

// The frame last asked for, for a short while: the window manager applies a
// request later, and until then GTK answers the frame it last reported, so a
// fit right after a move would start from where the window was. A request
// that the window manager refused stops counting after that while.
constexpr char kFrameKey[] = "quillet-capsule-frame";
constexpr auto kAskedCounts = std::chrono::milliseconds(500);

struct Asked {
  pill::Rect frame;
  std::chrono::steady_clock::time_point at;
};

void remember(GtkWindow* window, const pill::Rect& frame) {
  g_object_set_data_full(G_OBJECT(window), kFrameKey, new Asked{frame, std::chrono::steady_clock::now()},
                         [](gpointer data) { delete static_cast<Asked*>(data); });
}

pill::Rect frame(GtkWindow* window) {
  auto* asked = static_cast<Asked*>(g_object_get_data(G_OBJECT(window), kFrameKey));
  if (asked != nullptr && std::chrono::steady_clock::now() - asked->at < kAskedCounts) return asked->frame;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  return {double(x), double(y), double(width), double(height)};
}

void move(GtkWindow* window, double x, double y) {
  pill::Rect next = frame(window);
  next.x = std::lround(x);
  next.y = std::lround(y);
  remember(window, next);
  gtk_window_move(window, static_cast<int>(next.x), static_cast<int>(next.y));
}

void fit_frame(GtkWindow* window, double width) {
  const pill::Rect now = frame(window);
  const pill::Rect target{now.x + (now.width - width), now.y, width, pill::kHeight};
  remember(window, target);
  const bool animate = gtk_widget_get_visible(GTK_WIDGET(window)) && !motion::reduce_motion();
  motion::glide(window, {target.x, target.y, target.width, target.height}, animate, kFitSeconds);
}

}  // namespace quillet::shell::capsule_window
