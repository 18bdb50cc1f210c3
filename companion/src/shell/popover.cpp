#include "shell/popover.h"

#include "commands/events.h"
#include "shell/capsule.h"
#include "shell/main_thread.h"
#include "shell/motion.h"
#include "shell/screen.h"
#include "shell/x_focus.h"
#include "app/timing.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace quillet::shell::popover {
namespace {

using Clock = std::chrono::steady_clock;
using quillet::popover::Anchor;

constexpr auto kBlurWindow = std::chrono::milliseconds(350);
constexpr guint kRevealFallbackMs = 250;
constexpr double kFadeInSeconds = 0.12;
constexpr double kHideSeconds = 0.1;

// Behind the "popover state" lock: the last loss of focus, and whether the
// popover has been placed (once per run).
struct State {
  std::mutex lock;
  std::optional<Clock::time_point> last_blur;
  bool placed = false;
} state;

std::atomic<uint64_t> generation{0};  // every show and hide moves it on
std::atomic<bool> hiding{false};
std::atomic<uint64_t> pending_reveal{0};  // the show that waits for its reveal
std::atomic<bool> shown_flag{false};

std::optional<Area> main_display() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (primary == nullptr) return std::nullopt;
  GdkRectangle frame{};
  gdk_monitor_get_geometry(primary, &frame);
  return Area{double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
}

void hidden(Program& app) {
  shown_flag = false;
  // The recording capsule may show again, and the program may step back
  // into the tray.
  capsule::update(app);
  if (app.presence) app.presence->refresh_without(kLabel);
  events::emit_to(std::string(kLabel), events::kPopoverHidden, nullptr);
}

bool visible(GtkWindow* window) { return gtk_widget_get_visible(GTK_WIDGET(window)); }
bool minimized(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Presents the window so that it gets the focus: a window manager that
// prevents focus stealing compares the request's time with the user's last
// action, and GTK's own idea of that time misses key presses taken by a
// global hotkey and launches of another process. A window manager may map a
// window without focusing it; the request is made again once it is mapped.
void present_for_user(GtkWindow* window, const Activation& activation) {
  struct Request {
    uint32_t time;
    std::string startup_id;
    void send(GtkWindow* window) const {
      if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
      if (time != 0) gtk_window_present_with_time(window, time);
      else if (startup_id.empty()) gtk_window_present(window);
    }
  };
  Request request{activation.time, activation.startup_id};
  if (request.time == 0 && request.startup_id.empty()) {
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) request.time = gdk_x11_get_server_time(native);
  }
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) {
    auto* again = new Request(request);
    g_signal_connect_data(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
      static_cast<Request*>(data)->send(GTK_WINDOW(widget));
      g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
      return FALSE;
    }), again, +[](gpointer data, GClosure*) { delete static_cast<Request*>(data); }, GConnectFlags(0));
  }
  request.send(window);
}

}  // namespace

GtkWindow* prebuild(Program& app) {
  main_thread::assert_current("popover::prebuild");
  if (GtkWindow* existing = app.windows->window(kLabel)) return existing;
  WindowOptions options;
  options.width = static_cast<int>(quillet::popover::kWidth);
  options.height = static_cast<int>(quillet::popover::kHeight);
  options.visible = false;
  options.decorated = false;
  options.menubar = false;
  options.overlay = true;  // the side panel's veil covers the page
  GtkWindow* window = app.windows->open(kLabel, "/popover.html", options);
  gtk_window_set_title(window, "Quillet");
  GdkGeometry minimum{};
  minimum.min_width = static_cast<int>(quillet::popover::kMinWidth);
  minimum.min_height = static_cast<int>(quillet::popover::kMinHeight);
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  // A plain window level: window managers keep a utility or dialog window
  // without a parent above every other window of its program, and the
  // popover must go behind the note windows it opens once they are active.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
  return window;
}

Result show(Program& app, std::optional<Anchor> anchor, const Activation& activation) {
  main_thread::assert_current("popover::show");
  GtkWindow* window = prebuild(app);
  bool placed_before = false;
  {
    std::lock_guard lock(state.lock);
    placed_before = state.placed;
    state.placed = true;
  }
  if (!placed_before) {
    if (!anchor && app.tray)
      if (auto area = app.tray->area()) anchor = Anchor{double(area->x), double(area->y), double(area->width), double(area->height)};
    const auto at = quillet::popover::first_position(anchor, screen::monitors(), main_display());
    gtk_window_move(window, static_cast<int>(at.x), static_cast<int>(at.y));
  }
  const uint64_t token = ++generation;
  hiding = false;
  timing::begin("popover");

  gtk_window_stick(window);  // shown on the workspace the user is on
  if (app.presence) app.presence->set_shown(true);
  if (visible(window) && !minimized(window)) {
    present_for_user(window, activation);
    motion::fade(window, 1, kFadeInSeconds);
  } else {
    gtk_widget_set_opacity(GTK_WIDGET(window), 0);
    pending_reveal = token;
    present_for_user(window, activation);
    // The fallback completes this show's reveal only: a later show has a
    // token of its own and its own fallback.
    struct Fallback {
      Program* app;
      uint64_t token;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, kRevealFallbackMs, [](gpointer data) -> gboolean {
      auto* fallback = static_cast<Fallback*>(data);
      reveal(*fallback->app, fallback->token, "fallback");
      return G_SOURCE_REMOVE;
    }, new Fallback{&app, token}, [](gpointer data) { delete static_cast<Fallback*>(data); });
  }
  shown_flag = true;
  capsule::update(app);  // the popover in sight hides the capsule
  events::emit_to(std::string(kLabel), events::kPopoverShown, nullptr);
  return {};
}

Result hide(Program& app) {
  main_thread::assert_current("popover::hide");
  GtkWindow* window = app.windows->window(kLabel);
  if (window == nullptr || !visible(window) || minimized(window) || hiding) return {};
  const uint64_t token = ++generation;
  hiding = true;
  pending_reveal = 0;
  motion::fade(window, 0, kHideSeconds, [&app, window, token] {
    if (generation.load() != token) return;  // shown again meanwhile
    gtk_widget_hide(GTK_WIDGET(window));
    gtk_widget_set_opacity(GTK_WIDGET(window), 1);
    hiding = false;
    hidden(app);
  });
  return {};
}

Result toggle(Program& app, std::optional<Anchor> anchor, bool from_tray_click, const Activation& activation) {
  main_thread::assert_current("popover::toggle");
  GtkWindow* window = prebuild(app);
  bool recent_blur = false;
  {
    std::lock_guard lock(state.lock);
    recent_blur = state.last_blur && Clock::now() - *state.last_blur < kBlurWindow;
  }
  const bool focused = gtk_window_is_active(window) || (visible(window) && x_focus::holds_input_focus(window));
  if (!visible(window) || minimized(window)) return show(app, anchor, activation);
  if (hiding) return show(app, anchor, activation);
  if (from_tray_click && !focused) return recent_blur ? hide(app) : show(app, anchor, activation);
  return focused ? hide(app) : show(app, anchor, activation);
}

void reveal(Program& app, uint64_t token, std::string_view label) {
  uint64_t expected = token;
  if (token == 0 || !pending_reveal.compare_exchange_strong(expected, 0)) return;
  timing::end("popover", label);
  GtkWindow* window = app.windows->window(kLabel);
  if (window == nullptr) return;
  main_thread::post([window, token] {
    if (generation.load() == token) motion::fade(window, 1, kFadeInSeconds);
  });
}

void reveal_pending(Program& app) {
  if (const uint64_t token = pending_reveal.load()) reveal(app, token, "revealed");
}

void note_blur() {
  std::lock_guard lock(state.lock);
  state.last_blur = Clock::now();
}

bool shown() { return shown_flag; }

}  // namespace quillet::shell::popover
