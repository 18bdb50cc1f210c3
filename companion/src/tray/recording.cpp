/*
 * Maps the current meeting's state to the tray icon's look, reading it under the meetings lock.
 * The tray's record item stops a running meeting or starts a new one.
 */
#include "tray/recording.h"

#include "recording/ops.h"
#include "recording/stop.h"
#include "recording/meetings.h"

namespace quillet::recorder {

runtime::Task<tray_icon::Look> tray_look(App& app) {
  Meetings& m = meetings(app);
  auto guard = co_await m.current_lock().lock();
  const auto& current = m.current();
  // A meeting that is stopping already shows as idle.
  if (!current || current->stopping) co_return tray_icon::Look::Idle;
  co_return current->paused_at ? tray_icon::Look::Paused : tray_icon::Look::Recording;
}

runtime::Task<std::optional<StartResult>> toggle_recording(App& app) {
  // Stopping answers none; only a start passes its result back.
  const bool running = (co_await recording_meeting(app)).has_value();
  if (running) {
    co_await stop_meeting(app);
    co_return std::nullopt;
  }
  co_return co_await start_meeting(app, std::nullopt);
}

}  // namespace quillet::recorder
