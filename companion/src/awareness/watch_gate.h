#pragma once
// What the two 30 s meeting loops (the calendar start watch and the planned
// meetings) consult before they announce anything, and the moment a pass
// runs at. The program fills the gate with the real checks; tests with their own.
#include "app/app.h"
#include "base/date_time.h"
#include "runtime/runtime.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace quillet::awareness {

inline constexpr std::chrono::seconds kWatchEvery{30};
// An announced meeting is not announced again for this long.
inline constexpr std::chrono::seconds kAnnouncedFor{10800};

struct WatchGate {
  // The maker's separate desktop application runs (it prompts instead).
  std::function<bool()> desktop_running;
  // A call application holds an audio input.
  std::function<bool()> in_call;
  // Another process holds the recording lock.
  std::function<bool()> recording_elsewhere;
};

// Whether the desktop application runs, asked on the pool for blocking work
// (the check may be a bus call).
runtime::Task<bool> desktop_running(App& app, const WatchGate& gate);

// True when a call, a recording of ours or one of another process is under
// way: no meeting is announced then.
runtime::Task<bool> meeting_under_way(App& app, const WatchGate& gate);

// When a pass runs: the wall clock, the monotonic clock and the local UTC
// offset in minutes.
struct Moment {
  base::DateTime utc;
  std::chrono::steady_clock::time_point steady;
  int32_t offset_minutes = 0;
  static Moment now();
};

}  // namespace quillet::awareness
