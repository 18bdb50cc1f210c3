#pragma once
// The recording capsule's own state and rules, apart from any window: what it
// remembers between a recording's end and its farewell, the user's dismissal,
// the drag, the decision whether it shows, the cover test of a window by the
// windows above it, and its geometry. The shell feeds it what the screen and
// recorder control say.
#include "windows/monitors.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet::pill {

inline constexpr char kLabel[] = "pill";
inline constexpr char kPage[] = "/pill.html";
inline constexpr char kPositionFile[] = "pill-position.json";

inline constexpr double kMinWidth = 120;
inline constexpr double kMaxWidth = 420;
inline constexpr double kEdgeMargin = 14;  // the default place's distance from the work area's top and right

// A finished recording stays 5.5 s; its capsule starts fading after 4.5 s.
inline constexpr auto kFinishedFor = std::chrono::milliseconds(5500);
inline constexpr auto kFadeAfter = std::chrono::milliseconds(4500);
inline constexpr auto kWatchEvery = std::chrono::seconds(1);
inline constexpr auto kSaveAfter = std::chrono::milliseconds(250);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The translucent strip drawn under the page, for a window of that size.
Rect backdrop_strip(double width, double height);

// The width that "fit_pill" gives the window, or none when it already has it
// (within half a point).
std::optional<double> fitted_width(double requested, double current);

// Where the capsule goes without a saved place: 14 points inside the top
// right corner of the main monitor's work area.
Placement default_place(const Monitor& main);

// The capsule's state for the whole process; each part has a lock of its own,
// held only to read or replace it.
class Capsule {
 public:
  using Clock = std::chrono::steady_clock;

  // The finished recording's note (itself optional) while its time lasts.
  std::optional<std::optional<std::string>> recorded_note(Clock::time_point now) const;
  void clear_recorded();
  // The recorder's output ended after a normal recording: true when the
  // capsule enters its finished state, false when it was dismissed for that
  // meeting. Either way the dismissal ends here.
  bool finish(const std::optional<std::string>& note_id, Clock::time_point now);

  bool dismissed(const std::string& note_id) const;
  // "dismiss_pill": during a recording (`recording` holds its note id, none
  // while it has none) the capsule hides for it; without one the finished
  // state ends.
  void dismiss(const std::optional<std::optional<std::string>>& recording);

  void set_drag_origin(double x, double y);
  std::optional<std::pair<double, double>> drag_origin() const;

  // Each move of the window; a save waits and then writes only when no later
  // move came.
  uint64_t note_move() { return ++moves_; }
  bool last_move(uint64_t move) const { return moves_.load() == move; }

  // Only the caller that gets true runs the watcher.
  bool begin_watching() { return !watching_.exchange(true); }
  void end_watching() { watching_ = false; }

  // The last decision: the capsule is meant to be on screen.
  std::atomic<bool> shown{false};

 private:
  mutable std::mutex recorded_lock_;
  std::optional<std::pair<std::optional<std::string>, Clock::time_point>> recorded_;
  mutable std::mutex dismissed_lock_;
  std::optional<std::string> dismissed_;
  mutable std::mutex drag_lock_;
  std::optional<std::pair<double, double>> drag_origin_;
  std::atomic<uint64_t> moves_{0};
  std::atomic<bool> watching_{false};
};

// What the decision asks of the screen, asked only as far as it needs.
struct Screen {
  std::function<bool()> popover_open;  // the popover's window exists and its shown flag is set
  std::function<std::optional<std::string>(const std::string& note_id)> note_window;  // the label
  std::function<bool(const std::string& label)> in_view;  // visible, not minimised, not covered
  std::function<bool()> capsule_visible;  // the capsule's window exists and is visible
};

// Whether the capsule should show. `recording` is the recording in any phase
// (its note id, itself optional), none without one.
bool wanted(const Capsule& capsule, const std::optional<std::optional<std::string>>& recording,
            Capsule::Clock::time_point now, const Screen& screen);

// The note that "open_recording_note" opens: the recording's own, editable;
// else the finished recording's, read only. `recording` is the recording that
// is not stopping.
struct NoteToOpen {
  std::string id;
  bool edit = false;
};
std::optional<NoteToOpen> note_to_open(const Capsule& capsule,
                                       const std::optional<std::optional<std::string>>& recording,
                                       Capsule::Clock::time_point now);

}  // namespace quillet::pill
