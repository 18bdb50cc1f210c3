#include "shell/side_panel.h"

#include "shell/main_thread.h"
#include "shell/motion.h"
#include "windows/kinds.h"
#include "windows/side_panel.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace quillet::shell::side {
namespace {

using quillet::windows::side::Frame;

constexpr guint kVeilLifetimeMs = 500;
constexpr double kGlideSeconds = 0.2;
constexpr const char* kPlacedKey = "quillet-side-placed";

// What the side panel keeps of the views, on the main thread.
struct Views {
  GtkWidget* veil = nullptr;
  GdkRectangle veil_frame{};
  std::uint64_t veil_generation = 0;
  // The web view's width, kept at the overlay's right edge while the window
  // changes width under it; none: the view fills the window.
  std::optional<int> anchored_width;
};
Views views;

struct Popover {
  GtkWindow* window;
  WebKitWebView* view;
  GtkOverlay* overlay;
};

std::optional<Popover> popover_of(Program& app) {
  if (!app.windows) return std::nullopt;
  const std::string label(quillet::windows::kPopoverLabel);
  Popover found{app.windows->window(label), app.windows->view(label), app.windows->overlay(label)};
  if (found.window == nullptr || found.view == nullptr || found.overlay == nullptr) return std::nullopt;
  return found;
}

GdkRectangle view_frame(GtkOverlay* overlay) {
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
  if (!views.anchored_width) return {0, 0, width, height};
  return {width - *views.anchored_width, 0, *views.anchored_width, height};
}

// The overlay asks where each of its children goes: the web view at its
// frame, the veil where the view was when it was taken.
gboolean place_child(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* frame, gpointer) {
  if (child == views.veil) {
    *frame = views.veil_frame;
    return TRUE;
  }
  if (WEBKIT_IS_WEB_VIEW(child)) {
    *frame = view_frame(overlay);
    return TRUE;
  }
  return FALSE;
}

void place_children(GtkOverlay* overlay) {
  if (g_object_get_data(G_OBJECT(overlay), kPlacedKey) == nullptr) {
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(place_child), nullptr);
    g_object_set_data(G_OBJECT(overlay), kPlacedKey, GINT_TO_POINTER(1));
  }
  gtk_widget_queue_resize(GTK_WIDGET(overlay));
}

void anchor_view(GtkOverlay* overlay, std::optional<int> width) {
  views.anchored_width = width;
  place_children(overlay);
}

void fill(Program& app) {
  if (auto popover = popover_of(app)) anchor_view(popover->overlay, std::nullopt);
  else views.anchored_width.reset();
}

struct Snapshot {
  Program* app;
  std::function<void()> follow_up;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Snapshot> pending(static_cast<Snapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* image = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) g_error_free(error);
  auto popover = popover_of(*pending->app);
  if (image != nullptr && main_thread::is_current() && popover && GTK_WIDGET(source) == GTK_WIDGET(popover->view) &&
      gtk_widget_get_parent(GTK_WIDGET(popover->view)) == GTK_WIDGET(popover->overlay)) {
    lift();
    views.veil_frame = view_frame(popover->overlay);
    views.veil = gtk_image_new_from_surface(image);
    gtk_overlay_add_overlay(popover->overlay, views.veil);  // added last: above the web view
    place_children(popover->overlay);
    gtk_widget_show(views.veil);
    const std::uint64_t generation = ++views.veil_generation;
    // A newer veil outlives the timer of an older one.
    g_timeout_add(kVeilLifetimeMs, +[](gpointer data) -> gboolean {
      if (views.veil_generation == static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data))) lift();
      return G_SOURCE_REMOVE;
    }, GSIZE_TO_POINTER(generation));
  }
  if (image != nullptr) cairo_surface_destroy(image);
  pending->follow_up();
}

// Covers the web view with a still image of itself, then runs `follow_up`
// (also when no image came).
void veil(Program& app, WebKitWebView* view, std::function<void()> follow_up) {
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, new Snapshot{&app, std::move(follow_up)});
}

std::optional<GdkRectangle> work_area(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gdk_display_get_default();
  if (native == nullptr || display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  return work;
}

// Glides the window to `target` when it is shown and the desktop allows
// motion, else moves it at once; then runs `done`.
void glide(GtkWindow* window, const Frame& target, std::function<void()> done) {
  const bool animate = gtk_widget_get_visible(GTK_WIDGET(window)) && !motion::reduce_motion();
  motion::glide(window, target, animate, kGlideSeconds, std::move(done));
}

}  // namespace

bool full_screen(Program& app) {
  auto popover = popover_of(app);
  if (!popover) return false;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(popover->window));
  return native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN);
}

double screen_room(Program& app) {
  auto popover = popover_of(app);
  if (!popover) return 0;
  auto work = work_area(popover->window);
  if (!work) return std::numeric_limits<double>::infinity();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(popover->window)), &frame);
  return std::max(static_cast<double>(work->width - frame.width), 0.0);
}

void open(Program& app, double need, Answer answer) {
  main_thread::assert_current("side::open");
  auto popover = popover_of(app);
  if (!popover) return answer(0);
  const double room = full_screen(app) ? 0 : screen_room(app);
  const double grant = app.side_widths.open(need, room);
  if (grant <= 0) return answer(0);
  veil(app, popover->view, [&app, grant, answer = std::move(answer)] {
    // The view takes its final width now, reaching past the window's left
    // edge, and keeps it while the window widens under it.
    if (auto popover = popover_of(app)) {
      const int width = gtk_widget_get_allocated_width(GTK_WIDGET(popover->view));
      anchor_view(popover->overlay, width + static_cast<int>(grant));
    }
    answer(grant);
  });
}

void go(Program& app) {
  main_thread::assert_current("side::go");
  lift();
  const double taken = app.side_widths.go();
  auto popover = popover_of(app);
  if (!popover) return;
  if (taken <= 0) return fill(app);
  const auto work = work_area(popover->window);
  const auto target = quillet::windows::side::widened(motion::frame_of(popover->window), taken,
                                                      work ? std::optional<double>(work->x) : std::nullopt);
  glide(popover->window, target, [&app] { fill(app); });
}

void lift() {
  if (views.veil == nullptr) return;
  gtk_widget_destroy(std::exchange(views.veil, nullptr));
}

bool veiled() { return views.veil != nullptr; }

void shut(Program& app, double width, Answer answer) {
  main_thread::assert_current("side::shut");
  auto popover = popover_of(app);
  if (!popover) return answer(0);
  anchor_view(popover->overlay, gtk_widget_get_allocated_width(GTK_WIDGET(popover->view)));
  const auto target = quillet::windows::side::narrowed(motion::frame_of(popover->window), width);
  glide(popover->window, target, [&app, width, answer = std::move(answer)] {
    auto popover = popover_of(app);
    if (!popover) {
      fill(app);
      return answer(width);
    }
    veil(app, popover->view, [&app, width, answer] {
      fill(app);
      answer(width);
    });
  });
}

}  // namespace quillet::shell::side
