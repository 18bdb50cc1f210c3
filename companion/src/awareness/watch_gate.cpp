#include "awareness/watch_gate.h"

#include "recording/ops.h"
#include "runtime/coroutine_warnings.h"

namespace quillet::awareness {

runtime::Task<bool> desktop_running(App& app, const WatchGate& gate) {
  if (!gate.desktop_running) co_return false;
  co_return co_await runtime::spawn_blocking(app.blocking, [&gate] { return gate.desktop_running(); });
}

runtime::Task<bool> meeting_under_way(App& app, const WatchGate& gate) {
  if (gate.in_call && gate.in_call()) co_return true;
  auto recording = co_await recorder::recording_meeting(app);
  if (recording) co_return true;
  co_return gate.recording_elsewhere && gate.recording_elsewhere();
}

Moment Moment::now() {
  return Moment{base::DateTime::now_utc(), std::chrono::steady_clock::now(), recorder::local_offset_minutes()};
}

}  // namespace quillet::awareness
