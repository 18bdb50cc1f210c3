#pragma once
// The call watch: a long-running recorder in watch mode reports every 2 s
// which applications hold an audio input. A call application that takes the
// microphone is offered for recording (once per period of use), a recording
// started shortly before a call adopts it, and a recording that follows a
// call learns when the call application has let go of the microphone for a
// minute ("Has the call ended?").
#include "app/app.h"
#include "base/date_time.h"
#include "calls/end_hint.h"
#include "runtime/runtime.h"
#include "runtime/wake_signal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet::calls {

using Instant = std::chrono::steady_clock::time_point;

// True while a call application holds an audio input according to fresh data;
// the calendar and planned-meeting reminders hold back while it is set.
extern std::atomic<bool> IN_CALL;

// What the watch keeps across recorder restarts.
struct Watch {
  static constexpr auto kAbsence = std::chrono::seconds(60);  // gone this long: offered again
  static constexpr auto kFreshFor = std::chrono::seconds(10);

  EndHint end_hint;
  std::optional<Instant> last_known;  // when the recorder last reported a known list
  // Applications offered (or marked so); the instant since when each is
  // without the microphone, none while it holds it.
  std::map<std::string, std::optional<Instant>> offered;
  std::set<std::string> current_apps;  // holding an input now, in byte order

  // The applications to offer now, in byte order, marking them offered.
  std::vector<std::string> offers(bool fresh, bool suppressed, bool prompts_on, Instant now);
  // Data younger than 10 s count.
  bool fresh(Instant now) const;
  // An application holds the microphone that is not offered (nor marked so).
  bool holds_unoffered() const;
};

// What a pass asks of the world; the program's answers by default, tests
// put in their own clock and doubles.
struct WatchEnv {
  std::function<Instant()> now = std::chrono::steady_clock::now;
  std::function<base::DateTime()> utc_now = base::DateTime::now_utc;
  std::function<bool()> lock_held_elsewhere;  // another process records
  std::function<bool()> desktop_running;      // the other desktop program runs
  // Starts the offer of a call (the call prompt), not awaited.
  std::function<void(App&, const std::string& name)> prompt;
  // Notifications, run on the pool for blocking work.
  std::function<void()> withdraw_calls, withdraw_event_starts;
  std::function<void(const std::string& name)> withdraw_call;
  // The question whether the call has ended, not awaited.
  std::function<void(App&, std::string note_id, std::string call)> ask_call_ended;

  static WatchEnv program();
  std::chrono::steady_clock::duration start_delay = std::chrono::seconds(4);
  std::chrono::steady_clock::duration retry_pause = std::chrono::seconds(30);
  std::chrono::steady_clock::duration gate_wait = std::chrono::seconds(60);
  std::chrono::steady_clock::duration tick = std::chrono::seconds(5);
};

// callPrompt on, somebody signed in, and the other desktop program not
// running (asked in place: after its first bus call the answer is kept).
runtime::Task<bool> prompts_on(App& app, const WatchEnv& env);
// Prompts on, or a recording in progress (whose call-ended hint needs the watch).
runtime::Task<bool> watch_needed(App& app, const WatchEnv& env);

// One offer pass over the watch's latest data.
runtime::Task<void> offer_call(App& app, Watch& watch, const WatchEnv& env);
// One "inputs" line: the watch's data updated and a pass run. False when the
// recorder cannot watch inputs on this system.
runtime::Task<bool> handle_line(App& app, Watch& watch, const WatchEnv& env, std::string_view line);

// The wake signal of the watch (`calls::CHANGED`): a session change, a
// settings update and a started recording make it look again whether it is needed.
class CallWatch {
 public:
  // The watch, its recorder's pipes and its timers run on `executor`: in the
  // program a thread of its own, so that its reports every 2 s wake
  // that thread alone.
  CallWatch(App& app, WatchEnv env, asio::any_io_executor executor);
  void changed() { changed_.notify(); }
  // The background task; ends only when the recorder cannot watch inputs.
  runtime::Task<void> run();

 private:
  enum class RunEnd { Ended, NotNeeded, Unsupported };
  runtime::Task<RunEnd> run_recorder(Watch& watch);

  App& app_;
  WatchEnv env_;
  asio::any_io_executor executor_;
  runtime::WakeSignal changed_;
};

// The question "Has the call ended?" about the recording of that note.
runtime::Task<void> ask_call_ended(App& app, std::string note_id, std::string call);

}  // namespace quillet::calls
