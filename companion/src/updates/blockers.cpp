/*
 * Gathers what holds an automatic install back and reduces it to a single reason. blockers reads
 * the recorder's state under its locks and then asks the desktop callbacks, and hold_reason ranks
 * the result: the recorder's reason first, then call, window and idle time.
 */
#include "updates/blockers.h"

#include "runtime/coroutine_warnings.h"
#include "app/shell_hooks.h"
#include "app/state.h"
#include "recording/meetings.h"
#include "recording/upload_pending.h"

namespace quillet::updates {

std::optional<std::string> hold_reason(const Blockers& b) {
  if (b.reason) return b.reason;
  if (b.in_call) return "call";
  if (b.window_shown) return "window";
  // Idle time is cut down to whole seconds before the compare, so 119.9 s counts as 119 s and
  // still holds as input.
  if (std::chrono::duration_cast<std::chrono::seconds>(b.idle) < kIdleNeeded) return "input";
  return std::nullopt;
}

runtime::Task<Blockers> blockers(App& app, const DesktopState& desktop) {
  recorder::Meetings& meetings = app.state.meetings();
  Blockers b;
  bool recording = false;
  {
    auto guard = co_await meetings.current_lock().lock();
    recording = meetings.current().has_value();
  }
  if (recording) {
    b.reason = "recording";
  } else if (auto start = meetings.start_lock().try_lock(); !start) {
    b.reason = "starting";
  } else {
    start->release();
    if (upload_pending(meetings.journal().records(), meetings.now())) b.reason = "upload";
  }
  // A missing callback counts as no call, no window and zero idle time, and zero idle time always
  // holds the install as input.
  b.in_call = desktop.in_call && desktop.in_call();
  b.window_shown = app.shell.popover_shown() || (desktop.any_window_shown && desktop.any_window_shown());
  b.idle = desktop.input_idle ? desktop.input_idle() : std::chrono::milliseconds(0);
  co_return b;
}

}  // namespace quillet::updates
