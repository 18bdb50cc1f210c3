#pragma once
// Following a recording: one task per recording reads every line the
// recorder writes until its output ends. It answers the start's wait for
// "started", turns level lines into "meeting-level" events and a count of
// quiet, relays every other message to the pages, writes transcript segments
// into the journal, keeps the recording in step with the call application's
// mute button and with the machine's sleep, and, when the output ends, tells
// an asked stop from an unasked exit and closes the recording. It alone
// removes the recording record.
#include "app/app.h"
#include "base/date_time.h"
#include "json/value.h"
#include "recording/lines.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillet::recorder {

class RecorderChild;

enum class QuietStep { Ask, Stop, Sound };

// The level lines of one recording: which "meeting-level" events go out (a
// pair repeated more than eight times in a row is held back) and how long the
// room has been quiet, in windows of ten lines (about a second each).
class LevelFollow {
 public:
  struct Outcome {
    bool send = false;
    double me = 0;
    double them = 0;
    std::optional<QuietStep> step;
  };
  // One level line. `reset` is the taken quiet reset; `now` is when a window
  // with sound ends.
  Outcome on_level(double me, double them, bool reset, base::DateTime now);
  // Sleep and wake start the quiet count again.
  void restart_quiet();
  const std::optional<base::DateTime>& last_sound() const { return last_sound_; }

  static constexpr int kAskAfter = 300;   // quiet windows
  static constexpr int kStopAfter = 900;  // quiet windows

 private:
  std::optional<std::pair<double, double>> previous_;
  uint8_t repeats_ = 0;
  uint8_t ticks_ = 0;
  uint8_t loud_ = 0;
  int64_t quiet_ = 0;
  bool asked_ = false;
  bool stopped_ = false;
  std::optional<base::DateTime> last_sound_;
};

// A level clamped to [0, 1] and rounded to two decimals, halves away from zero.
double level_value(double level);

// What the follower answers the start with: the "started" message, or a
// failure code (a JSON text).
using StartedChannel = runtime::Channel<json::Value>;

struct FollowerHandOff {
  std::string client_id;
  std::string owner;
  std::string base_url;
  std::shared_ptr<RecorderChild> child;
  std::shared_ptr<LineReader> output;
  std::shared_ptr<StartedChannel> started;
};

runtime::Task<void> follow_meeting_events(App& app, FollowerHandOff handoff);

// After 300 quiet seconds the user is asked whether the meeting ended; after
// 900 the recording stops; sound withdraws the question.
runtime::Task<void> on_quiet(App& app, std::string client_id, QuietStep step);
// The sleep spans to the note, else into the journal's pending note mark.
runtime::Task<void> save_pauses(App& app, std::string client_id, std::optional<std::string> note_id,
                                json::Value pauses);
// The meeting's name for notification texts: the note's meeting name, its
// title, else `fallback`.
runtime::Task<std::string> meeting_title(App& app, std::string note_id, std::string fallback);
// The end time for the journal: half a minute after the last sound when the
// room has been quiet for three minutes or more, else now.
base::DateTime meeting_end(base::DateTime now, const std::optional<base::DateTime>& last_sound);

}  // namespace quillet::recorder
