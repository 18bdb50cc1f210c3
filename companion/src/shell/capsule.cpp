#include "shell/capsule.h"

#include "base/log.h"
#include "recording/ops.h"
#include "runtime/channel.h"
#include "runtime/time.h"
#include "shell/capsule_window.h"
#include "shell/main_thread.h"
#include "shell/motion.h"
#include "shell/native.h"
#include "shell/popover.h"
#include "shell/screen.h"
#include "shell/window_ops.h"
#include "windows/pill_position.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace quillet::shell::capsule {
namespace {

using Clock = pill::Capsule::Clock;
using Recording = std::optional<std::optional<std::string>>;
using arguments::Arguments;
using dispatcher::CallContext;
using dispatcher::Result;

constexpr std::string_view kLog = "quillet_companion_lib::pill";
// A main loop that does not answer counts as showing nothing.
constexpr auto kAskLimit = std::chrono::seconds(2);
constexpr double kFadeSeconds = 1;

void spawn(Program& app, runtime::Task<void> task) {
  if (app.app) asio::co_spawn(app.app->executor, std::move(task), asio::detached);
}

Recording note_of(const std::optional<recorder::MeetingRef>& meeting) {
  if (!meeting) return std::nullopt;
  return meeting->first;
}

// In view: visible, not minimised, and not hidden behind other programs'
// windows. Main thread.
bool in_view(Program& app, const std::string& label) {
  GtkWindow* window = app.windows->window(label);
  if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window)) || !gtk_widget_get_mapped(GTK_WIDGET(window)))
    return false;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native == nullptr || (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0) return false;
  return !native::covered(window);
}

pill::Screen screen_of(Program& app) {
  return {[&app] { return app.windows->exists(popover::kLabel) && popover::shown(); },
          [&app](const std::string& note_id) { return app.pool->note_window(note_id); },
          [&app](const std::string& label) { return in_view(app, label); },
          [&app] {
            GtkWindow* window = app.windows->window(pill::kLabel);
            return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
          }};
}

// The decision, taken on the main thread where the windows are.
runtime::Task<bool> decide(Program& app, Recording recording) {
  auto executor = co_await asio::this_coro::executor;
  auto answer = std::make_shared<runtime::Channel<bool>>(executor, 1);
  main_thread::post([&app, answer, recording = std::move(recording)] {
    answer->try_send(asio::error_code{}, pill::wanted(state(), recording, Clock::now(), screen_of(app)));
  });
  auto wanted = co_await runtime::with_timeout(kAskLimit, answer->async_receive(asio::use_awaitable));
  co_return wanted.value_or(false);
}

// Puts a new capsule at its saved place on the nearest monitor, or at the
// default place. Main thread.
void place(Program& app, GtkWindow* window) {
  std::optional<pill::Placement> at;
  auto saved = app.data_dir.empty() ? std::nullopt : pill::load_position(app.data_dir);
  const auto monitors = screen::monitors();
  if (saved && !monitors.empty()) {
    at = pill::nearest_monitor(monitors, saved->right, saved->y, pill::candidate(monitors[0], saved->right, saved->y));
  } else if (auto main = screen::primary()) {
    at = pill::default_place(*main);
  }
  if (at) capsule_window::move(window, at->x, at->y);
}

// Shows the capsule (built and placed the first time), or hides it; without
// a recording or a finished one it goes for good. Main thread.
void apply(Program& app, bool wanted, bool recording) {
  if (wanted) {
    GtkWindow* window = app.windows->window(pill::kLabel);
    if (window == nullptr) {
      window = capsule_window::build(app);
      if (window == nullptr) {
        state().shown = false;
        QLOG_WARN(kLog, "recording capsule: {}", "the window could not be built");
        return;
      }
      place(app, window);
    }
    motion::fade_window(app, pill::kLabel, false, 1.0);  // a farewell's fade under way ends
    capsule_window::float_up(window);
    return;
  }
  GtkWindow* window = app.windows->window(pill::kLabel);
  if (window == nullptr) return;
  if (!recording && !state().recorded_note(Clock::now())) gtk_widget_destroy(GTK_WIDGET(window));
  else gtk_widget_hide(GTK_WIDGET(window));
}

runtime::Task<void> watch(Program& app);

runtime::Task<void> run_update(Program& app) {
  auto meeting = co_await recorder::current_meeting(*app.app);
  if (meeting && state().begin_watching()) spawn(app, watch(app));
  const bool wanted = co_await decide(app, note_of(meeting));
  state().shown = wanted;
  main_thread::post([&app, wanted, recording = meeting.has_value()] { apply(app, wanted, recording); });
}

// Once a second while a recording runs: a change that tells the program
// nothing, such as another program's window now over the note's, still
// reaches the capsule.
runtime::Task<void> watch(Program& app) {
  for (;;) {
    co_await runtime::sleep_for(pill::kWatchEvery);
    auto meeting = co_await recorder::current_meeting(*app.app);
    if (!meeting) {
      state().end_watching();
      co_return;
    }
    if (co_await decide(app, note_of(meeting)) != state().shown.load()) update(app);
  }
}

runtime::Task<void> farewell(Program& app) {
  co_await runtime::sleep_for(pill::kFadeAfter);
  auto meeting = co_await recorder::current_meeting(*app.app);
  if (!meeting && state().recorded_note(Clock::now()) && state().shown.load()) {
    main_thread::post([&app] {
      GtkWindow* window = app.windows->window(pill::kLabel);
      if (window == nullptr) return;
      QLOG_DEBUG(kLog, "recording capsule: fading out");
      motion::fade(window, 0, kFadeSeconds);
    });
  }
  co_await runtime::sleep_for(pill::kFinishedFor - pill::kFadeAfter);
  update(app);
}

runtime::Task<void> save_after_moves(Program& app, uint64_t move) {
  co_await runtime::sleep_for(pill::kSaveAfter);
  if (!state().last_move(move)) co_return;
  auto frame = main_thread::ask([&app]() -> std::optional<pill::Rect> {
    GtkWindow* window = app.windows->window(pill::kLabel);
    if (window == nullptr) return std::nullopt;
    return capsule_window::frame(window);
  });
  if (!frame || app.data_dir.empty()) co_return;
  if (auto saved = pill::save_position(app.data_dir, {frame->x + frame->width, frame->y}); !saved)
    QLOG_WARN(kLog, "save recording capsule position: {}", saved.error().message());
}

Result null() { return json::Value(nullptr); }

runtime::Task<Result> dismiss(Program& app) {
  state().dismiss(note_of(co_await recorder::recording_meeting(*app.app)));
  update(app);
  co_return null();
}

runtime::Task<Result> open_recording_note(Program& app) {
  auto note = pill::note_to_open(state(), note_of(co_await recorder::recording_meeting(*app.app)), Clock::now());
  if (!note) co_return tl::unexpected(error::IpcError::not_found());
  auto workspace = recorder::note_workspace(*app.app, note->id);
  auto opened = main_thread::ask([&app, &note, &workspace] {
    return windows::open_note_with(app, note->id, note->edit, std::nullopt, std::nullopt, workspace);
  });
  if (!opened) co_return tl::unexpected(error::IpcError::internal(opened.error().message));
  state().clear_recorded();
  update(app);
  co_return null();
}

}  // namespace

pill::Capsule& state() {
  static pill::Capsule capsule;
  return capsule;
}

bool shown() { return state().shown.load(); }

void update(Program& app) {
  if (!app.app) return;  // before setup: no recording to show
  spawn(app, run_update(app));
}

void finished(Program& app, std::optional<std::string> note_id) {
  const bool farewell_due = state().finish(note_id, Clock::now());
  // A dismissed capsule has no finished state, but its hidden window goes now.
  update(app);
  if (farewell_due) spawn(app, farewell(app));
}

void moved(Program& app) { spawn(app, save_after_moves(app, state().note_move())); }

void resized(Program& app) {
  if (GtkWindow* window = app.windows->window(pill::kLabel)) capsule_window::fit_backdrop(window);
}

void register_commands(Program& app) {
  Program* p = &app;
  p->dispatcher->set_sync("pill_drag_start", [p](const CallContext&, const Arguments&) -> Result {
    GtkWindow* window = p->windows->window(pill::kLabel);
    if (window == nullptr) return tl::unexpected(error::IpcError::not_found());
    const pill::Rect frame = capsule_window::frame(window);
    state().set_drag_origin(frame.x, frame.y);
    return null();
  });
  p->dispatcher->set_sync("pill_drag_to", [p](const CallContext&, const Arguments& a) -> Result {
    auto origin = state().drag_origin();
    if (!origin) return null();
    GtkWindow* window = p->windows->window(pill::kLabel);
    if (window == nullptr) return tl::unexpected(error::IpcError::not_found());
    capsule_window::move(window, origin->first + a.number("dx"), origin->second + a.number("dy"));
    return null();
  });
  p->dispatcher->set_sync("fit_pill", [p](const CallContext&, const Arguments& a) -> Result {
    GtkWindow* window = p->windows->window(pill::kLabel);
    if (window == nullptr) return tl::unexpected(error::IpcError::not_found());
    if (auto width = pill::fitted_width(a.number("width"), capsule_window::frame(window).width))
      capsule_window::fit_frame(window, *width);
    return null();
  });
  p->dispatcher->set_async("dismiss_pill", [p](CallContext, Arguments) { return dismiss(*p); });
  p->dispatcher->set_async("open_recording_note", [p](CallContext, Arguments) { return open_recording_note(*p); });
}

}  // namespace quillet::shell::capsule
