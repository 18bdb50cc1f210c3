#include "shell/motion.h"

#include "shell/main_thread.h"

#include <cmath>
#include <memory>

namespace quillet::shell::motion {
namespace {

namespace timeline = quillet::windows::motion;
using timeline::Clock;
using timeline::Course;

constexpr guint kTickMs = 16;  // about one step a frame at 60 Hz
constexpr double kWindowFadeSeconds = 0.08;
constexpr double kZoomResizeSeconds = 0.2;
constexpr char kFadeKey[] = "quillet-motion-fade";
constexpr char kGlideKey[] = "quillet-motion-glide";

timeline::GlideBook& glides() {
  static timeline::GlideBook book;
  return book;
}

timeline::ZoomBook& zooms() {
  static timeline::ZoomBook book;
  return book;
}

uint64_t key_of(GtkWindow* window) { return reinterpret_cast<uintptr_t>(window); }

// One animation of one window, stepped by a main-loop timer and kept on the
// window under `key`: a window that goes takes its animation with it, and
// the animation's action then never runs.
struct Run {
  GtkWindow* window = nullptr;
  const char* key = nullptr;
  Course course;
  Action done;
  guint source = 0;
  virtual ~Run() {
    if (source != 0) g_source_remove(source);
  }
  virtual void step(double progress) = 0;
};

struct FadeRun final : Run {
  double from = 1, to = 1;
  void step(double progress) override {
    gtk_widget_set_opacity(GTK_WIDGET(window), timeline::between(from, to, progress));
  }
};

struct GlideRun final : Run {
  Frame from, to;
  void step(double progress) override;
};

void apply(GtkWindow* window, const Frame& frame) {
  const int width = std::max(1, static_cast<int>(std::lround(frame.width)));
  const int height = std::max(1, static_cast<int>(std::lround(frame.height)));
  gtk_window_move(window, static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
  // A window that the user cannot resize takes the size it asks for.
  if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_resize(window, width, height);
}

void GlideRun::step(double progress) { apply(window, timeline::between(from, to, progress)); }

// Takes the window's running animation under `key` off it, without ending it.
std::unique_ptr<Run> take(GtkWindow* window, const char* key) {
  return std::unique_ptr<Run>(static_cast<Run*>(g_object_steal_data(G_OBJECT(window), key)));
}

// Ends the animation under `key` where it stands; its action runs.
void interrupt(GtkWindow* window, const char* key) {
  if (auto running = take(window, key)) {
    Action done = std::move(running->done);
    running.reset();
    if (done) done();
  }
}

gboolean tick(gpointer data) {
  auto* run = static_cast<Run*>(data);
  const auto now = Clock::now();
  run->step(run->course.progress(now));
  if (!run->course.over(now)) return G_SOURCE_CONTINUE;
  auto finished = take(run->window, run->key);  // that is `run`
  finished->source = 0;                         // removed by returning below
  Action done = std::move(finished->done);
  finished.reset();
  if (done) done();
  return G_SOURCE_REMOVE;
}

void start(std::unique_ptr<Run> run) {
  Run* raw = run.get();
  raw->step(0);
  raw->source = g_timeout_add(kTickMs, tick, raw);
  g_object_set_data_full(G_OBJECT(raw->window), raw->key, run.release(),
                         [](gpointer data) { delete static_cast<Run*>(data); });
}

bool visible(GtkWindow* window) { return gtk_widget_get_visible(GTK_WIDGET(window)); }

// The work area of the window's monitor as a frame for the window: its inner
// size leaves room for the window manager's decoration.
std::optional<Frame> work_area_frame(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = native && display ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle work{}, outer{};
  gdk_monitor_get_workarea(monitor, &work);
  gdk_window_get_frame_extents(native, &outer);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const int decoration_width = std::max(0, outer.width - width);
  const int decoration_height = std::max(0, outer.height - height);
  return Frame{double(work.x), double(work.y), double(work.width - decoration_width),
               double(work.height - decoration_height)};
}

}  // namespace

bool reduce_motion() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean animations = TRUE;
  g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

void fade(GtkWindow* window, double alpha, double seconds, Action done) {
  main_thread::assert_current("motion::fade");
  if (window == nullptr) return;
  interrupt(window, kFadeKey);
  auto run = std::make_unique<FadeRun>();
  run->window = window;
  run->key = kFadeKey;
  run->course = Course{Clock::now(), timeline::fade_seconds(seconds, reduce_motion())};
  run->done = std::move(done);
  run->from = gtk_widget_get_opacity(GTK_WIDGET(window));
  run->to = alpha;
  start(std::move(run));
}

void fade_window(Program& app, const std::string& label, bool animate, double alpha) {
  main_thread::post([&app, label, animate, alpha] {
    if (!app.windows) return;
    GtkWindow* window = app.windows->window(label);
    if (window == nullptr) return;
    if (animate) return fade(window, alpha, kWindowFadeSeconds);
    interrupt(window, kFadeKey);
    gtk_widget_set_opacity(GTK_WIDGET(window), alpha);
  });
}

Frame frame_of(GtkWindow* window) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  return {double(x), double(y), double(width), double(height)};
}

void glide(GtkWindow* window, const Frame& target, bool animate, double seconds, Action done) {
  main_thread::assert_current("motion::glide");
  if (window == nullptr) return;
  using Step = timeline::GlideStep;
  switch (glides().request(key_of(window), target, animate, seconds, Clock::now())) {
    case Step::Keep:
      return;
    case Step::Animate: {
      interrupt(window, kGlideKey);
      auto run = std::make_unique<GlideRun>();
      run->window = window;
      run->key = kGlideKey;
      run->course = Course{Clock::now(), seconds};
      run->done = std::move(done);
      run->from = frame_of(window);
      run->to = target;
      return start(std::move(run));
    }
    case Step::Snap:
      // The running glide ends at the new frame, and the action runs once
      // that zero-length animation is over: on the next turn of the loop.
      interrupt(window, kGlideKey);
      apply(window, target);
      if (done) main_thread::queue(std::move(done));
      return;
    case Step::Set:
      apply(window, target);
      if (done) done();
      return;
  }
}

void zoom(GtkWindow* window) {
  main_thread::assert_current("motion::zoom");
  if (window == nullptr) return;
  // Maximised by the window manager (its own button or menu): it restores.
  if (gtk_window_is_maximized(window)) return gtk_window_unmaximize(window);
  const bool shown = visible(window);
  auto step = zooms().zoom(key_of(window), frame_of(window), shown, shown ? work_area_frame(window) : std::nullopt);
  if (step.kind == timeline::ZoomStep::Kind::Fallback) return gtk_window_maximize(window);
  glide(window, step.target, !reduce_motion(), timeline::zoom_seconds(kZoomResizeSeconds));
}

bool zoomed(GtkWindow* window) {
  return window != nullptr && (zooms().zoomed(key_of(window)) || gtk_window_is_maximized(window));
}

void forget(GtkWindow* window) {
  glides().forget(key_of(window));
  zooms().forget(key_of(window));
}

Probe probe(GtkWindow* window) {
  main_thread::assert_current("motion::probe");
  Probe out;
  out.alpha = gtk_widget_get_opacity(GTK_WIDGET(window));
  if (auto* fading = static_cast<FadeRun*>(g_object_get_data(G_OBJECT(window), kFadeKey))) out.fading_to = fading->to;
  out.gliding_to = glides().target(key_of(window), Clock::now());
  return out;
}

}  // namespace quillet::shell::motion
