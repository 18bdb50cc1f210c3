/*
 * Adapts the program's shell to the presence registry's Host interface. Window questions go by
 * label through `app_.windows` and answer null, empty or nullopt when that holder or the window is
 * missing; pool questions go straight to `app_.pool`. Actions become GTK calls, window operations,
 * the popover's state, the app menu and an event to the popover's page. `make_presence` creates
 * the host before the registry because the registry is built over it.
 */
#include "shell/presence_host.h"

#include "app/quit.h"
#include "commands/events.h"
#include "shell/app_menu.h"
#include "shell/main_thread.h"
#include "shell/native.h"
#include "shell/popover.h"
#include "shell/window_ops.h"

namespace quillet::shell {

// Returns null while `app_.windows` is not made yet, so every query below also works before the
// windows holder exists.
GtkWindow* ProgramPresenceHost::window(const std::string& label) {
  return app_.windows ? app_.windows->window(label) : nullptr;
}

std::vector<std::string> ProgramPresenceHost::labels() {
  return app_.windows ? app_.windows->labels() : std::vector<std::string>{};
}

bool ProgramPresenceHost::exists(const std::string& label) { return window(label) != nullptr; }

// nullopt means there is no such window, which differs from a hidden one (false).
std::optional<bool> ProgramPresenceHost::visible(const std::string& label) {
  GtkWindow* found = window(label);
  if (found == nullptr) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(found)) != FALSE;
}

// A window that is not realized has no GdkWindow and counts as not minimized; only the ICONIFIED
// state bit makes this true.
std::optional<bool> ProgramPresenceHost::minimized(const std::string& label) {
  GtkWindow* found = window(label);
  if (found == nullptr) return std::nullopt;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(found));
  return native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED);
}

// GTK counts positions and sizes in logical points already.
std::optional<quillet::windows::Frame> ProgramPresenceHost::frame(const std::string& label) {
  GtkWindow* found = window(label);
  // The window must also be realized: an unrealized window gives nullopt rather than a frame of
  // zeros.
  if (found == nullptr || gtk_widget_get_window(GTK_WIDGET(found)) == nullptr) return std::nullopt;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(found, &x, &y);
  gtk_window_get_size(found, &width, &height);
  return quillet::windows::Frame{double(x), double(y), double(width), double(height)};
}

void ProgramPresenceHost::set_title(const std::string& label, const std::string& title) {
  if (app_.windows) app_.windows->set_title(label, title);
}

std::vector<std::string> ProgramPresenceHost::covered_windows(const std::string& except) {
  std::vector<std::string> out;
  // Off the main thread this answers an empty list instead of reading GTK state.
  if (!main_thread::is_current()) return out;
  for (const std::string& label : labels()) {
    // The excluded window and the pill are never reported as covered.
    if (label == except || label == presence::kPillLabel) continue;
    GtkWindow* found = window(label);
    // Comparing the optionals with `true` makes an unknown window count as not visible, so it is
    // skipped, and an unknown minimized state count as not minimized.
    if (visible(label) == true && minimized(label) != true && native::covered(found)) out.push_back(label);
  }
  return out;
}

std::vector<std::string> ProgramPresenceHost::shortcut_hidden() {
  // Returns a copy taken under the lock, so the caller can read it after the lock is released.
  std::lock_guard lock(app_.book.toggled_lock);
  return app_.book.toggled;
}

void ProgramPresenceHost::order_out(const std::string& label) {
  if (GtkWindow* found = window(label)) gtk_widget_hide(GTK_WIDGET(found));
}

std::optional<pool::Bound> ProgramPresenceHost::assigned(const std::string& label) { return app_.pool->assigned(label); }

std::optional<std::string> ProgramPresenceHost::workspace_for(const std::string& label) {
  return app_.pool->workspace_for(label);
}

std::vector<std::pair<std::string, pool::Bound>> ProgramPresenceHost::contents() { return app_.pool->contents(); }

std::optional<std::string> ProgramPresenceHost::compose_window() { return app_.pool->compose_window(); }

// Every window here carries its own taskbar entry and menu bar, and a tray
// program has no dock icon to take away: the desktop needs no switch.
tl::expected<void, std::string> ProgramPresenceHost::set_activation_policy(bool) { return {}; }

bool ProgramPresenceHost::hand_focus() { return native::hand_focus(app_); }

// A zero or negative delay queues the work on the main thread. Otherwise the GLib timeout owns a
// heap copy of the function, runs it once and deletes it, because the callback returns
// G_SOURCE_REMOVE. For example, 250 ms becomes a 250 ms timeout.
void ProgramPresenceHost::later(std::chrono::milliseconds delay, std::function<void()> work) {
  if (delay.count() <= 0) {
    main_thread::queue(std::move(work));
    return;
  }
  g_timeout_add(static_cast<guint>(delay.count()), +[](gpointer data) -> gboolean {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    delete work;
    return G_SOURCE_REMOVE;
  }, new std::function<void()>(std::move(work)));
}

// Reopens a saved window of each kind with its saved frame and pin state and its workspace. A
// failed open comes back as the error's display text.
tl::expected<void, std::string> ProgramPresenceHost::open(const presence::Saved& saved) {
  const presence::Placement placement{saved.frame, saved.pinned};
  windows::Done done;
  switch (saved.kind) {
    case pool::Bound::Type::Note:
      done = windows::open_note_with(app_, saved.key, false, std::nullopt, std::nullopt, saved.workspace, placement);
      break;
    case pool::Bound::Type::Tag: done = windows::open_tag_with(app_, saved.key, saved.workspace, placement); break;
    case pool::Bound::Type::Topic: done = windows::open_topic_with(app_, saved.key, saved.workspace, placement); break;
  }
  if (!done) return tl::unexpected(done.error().display());
  return {};
}

void ProgramPresenceHost::show(const std::string& label) {
  if (GtkWindow* found = window(label)) gtk_widget_show(GTK_WIDGET(found));
}

void ProgramPresenceHost::focus(const std::string& label) { windows::present(app_, label); }

void ProgramPresenceHost::unminimize(const std::string& label) {
  if (GtkWindow* found = window(label)) gtk_window_deiconify(found);
}

// The popover keeps this state from a show until its hide completes.
bool ProgramPresenceHost::popover_shown() { return popover::shown(); }

bool ProgramPresenceHost::quitting() { return quit::exiting(); }

void ProgramPresenceHost::announce_open_windows() {
  // Sends the open-windows event with no payload, and only to the popover's page.
  events::emit_to(std::string(popover::kLabel), events::kOpenWindows, nullptr);
}

void ProgramPresenceHost::refresh_menu() { app_menu::refresh(app_); }

// The registry keeps a reference to the host, so the host is made and stored first.
void make_presence(Program& app) {
  app.presence_host = std::make_unique<ProgramPresenceHost>(app);
  app.presence = std::make_unique<presence::Registry>(*app.presence_host);
}

}  // namespace quillet::shell
