/*
 * Supplies and loads the window of a meeting-open operation. meeting_window_url prefers a ready
 * note spare from the pool and otherwise builds a hidden window on the meeting's own page.
 * load_meeting_note then sizes that window against the note area, places it near the front, sends
 * its page the operation id and arms a reveal fallback. ProgramMeetingWindows forwards the
 * meeting-open interface to these functions, the window registry and the pool.
 */
#include "shell/meeting_window.h"

#include "app/timing.h"
#include "commands/events.h"
#include "shell/main_thread.h"
#include "shell/program.h"
#include "shell/window_ops.h"
#include "windows/kinds.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quillet::shell {
namespace windows {
namespace {

constexpr guint kMeetingFallbackMs = 2500;
constexpr double kMeetingHeightLimit = 600;
constexpr double kMeetingAreaShare = 0.8;

// Reveals the meeting window as its page's "note_window_reveal" would, when
// the page has not done so by then.
void meeting_fallback(Program& app, const std::string& label) {
  // Heap-allocated so that it outlives this call; the one-shot timer callback deletes it, together
  // with its copy of the label.
  struct Pending {
    Program* app;
    std::string label;
  };
  g_timeout_add(kMeetingFallbackMs, +[](gpointer data) -> gboolean {
    auto* pending = static_cast<Pending*>(data);
    GtkWindow* window = pending->app->windows->window(pending->label);
    // A window that its page has already revealed, or one that is gone, is left alone.
    if (window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(window)))
      (void)reveal(*pending->app, pending->label, std::nullopt);
    delete pending;
    return G_SOURCE_REMOVE;
  }, new Pending{&app, label});
}

}  // namespace

tl::expected<std::string, std::string> meeting_window_url(Program& app, const std::string& operation_id) {
  main_thread::assert_current("windows::meeting_window_url");
  // The label is drawn first: the counter moves on even when a spare is taken.
  const std::string label = app.pool->next_label(pool::SpareKind::Note);
  // A spare is returned without building anything; the timing mark records whether a warm or a
  // cold window served the operation.
  if (auto spare = app.pool->take(pool::SpareKind::Note)) {
    timing::operation(operation_id, "warm-window", 0);
    return *spare;
  }
  timing::operation(operation_id, "cold-window", 0);
  // The freshly drawn label should be unused; a clash is reported as an error rather than reusing
  // that window.
  if (app.windows->exists(label)) return tl::unexpected(fmt::format("a window labelled {} exists", label));
  if (app.windows->open(label, quillet::windows::meeting_page(operation_id),
                        hidden_options(quillet::windows::kMeetingNoteLook)) == nullptr)
    return tl::unexpected(fmt::format("the window {} could not be built", label));
  return label;
}

void load_meeting_note(Program& app, const std::string& label, const std::string& operation_id) {
  main_thread::assert_current("windows::load_meeting_note");
  GtkWindow* window = app.windows->window(label);
  if (window == nullptr) return;
  const double area_height = note_area(app, label).second;
  // The area's height is scaled by 0.8 and capped at 600: an area of 900 gives min(720, 600) =
  // 600, one of 500 gives 400, and a non-finite or non-positive height falls back to 600.
  const double height = std::isfinite(area_height) && area_height > 0
                            ? std::min(kMeetingAreaShare * area_height, kMeetingHeightLimit)
                            : kMeetingHeightLimit;
  gtk_window_resize(window, quillet::windows::kMeetingNoteLook.size.width, static_cast<int>(std::lround(height)));
  place_near_front(app, label);
  json::Value payload = json::Value::object();
  payload["meeting"] = operation_id;
  events::emit_to(label, events::kNoteLoad, payload);
  // Armed after the load event goes out, so the page has 2.5 s from here to reveal the window
  // itself.
  meeting_fallback(app, label);
}

}  // namespace windows

tl::expected<std::string, std::string> ProgramMeetingWindows::open(const std::string& operation_id) {
  return windows::meeting_window_url(app_, operation_id);
}

bool ProgramMeetingWindows::exists(const std::string& label) { return app_.windows->exists(label); }

void ProgramMeetingWindows::focus(const std::string& label) { windows::present(app_, label); }

void ProgramMeetingWindows::destroy(const std::string& label) {
  // A label with no window is ignored.
  if (GtkWindow* window = app_.windows->window(label)) gtk_widget_destroy(GTK_WIDGET(window));
}

void ProgramMeetingWindows::load(const std::string& label, const std::string& operation_id) {
  windows::load_meeting_note(app_, label, operation_id);
}

void ProgramMeetingWindows::assign(const std::string& label, const std::optional<std::string>& workspace) {
  app_.pool->assign(label, workspace);
}

void ProgramMeetingWindows::remember(const std::string& note_id, const std::string& label) {
  app_.pool->remember(note_id, label);
}

}  // namespace quillet::shell
