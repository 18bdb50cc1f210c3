/*
 * Keeps the capsule's remembered states and makes the decisions the shell asks of them. finish
 * turns a recording's end into a timed finished state unless that note was dismissed, and dismiss
 * either marks a recording's note or ends the finished state. wanted and note_to_open read those
 * states together with the screen's answers. finish releases the dismissal lock before taking the
 * recorded lock, so no method holds two locks at once.
 */
#include "windows/capsule.h"

#include <algorithm>
#include <cmath>

namespace quillet::pill {
namespace {

// The backdrop strip sits 14 in from each side, 8 from the top, and is 36 tall.
constexpr double kStripInset = 14;
constexpr double kStripTop = 8;
constexpr double kStripHeight = 36;
// Seen elsewhere: the popover in view, or the note's own window in view.
bool seen_elsewhere(const std::optional<std::string>& note_id, const Screen& screen) {
  if (screen.popover_open() && screen.in_view("popover")) return true;
  if (!note_id) return false;
  auto label = screen.note_window(*note_id);
  return label && screen.in_view(*label);
}

}  // namespace

// The height is ignored, and a width under 28 gives width 0; a width of 200 gives {14, 8, 172,
// 36}.
Rect backdrop_strip(double width, double) {
  return {kStripInset, kStripTop, std::max(width - 2 * kStripInset, 0.0), kStripHeight};
}

// The request is clamped to 120–420; with a current width of 300, a request of 300.3 gives none
// and 500 gives 420.
std::optional<double> fitted_width(double requested, double current) {
  const double width = std::clamp(requested, kMinWidth, kMaxWidth);
  if (std::abs(current - width) < 0.5) return std::nullopt;
  return width;
}

Placement default_place(const Monitor& main) {
  // Work-area pixels are divided by the scale to get points, then the capsule's width and the
  // margin are taken off the right edge: x 0, width 2880 and scale 2 give 1440 − kWidth − 14.
  const double left = (main.work_x + double(main.work_width)) / main.scale - kWidth - kEdgeMargin;
  const double top = main.work_y / main.scale + kEdgeMargin;
  return {left, top, 0};
}

std::optional<std::optional<std::string>> Capsule::recorded_note(Clock::time_point now) const {
  std::lock_guard lock(recorded_lock_);
  // Once the deadline passes the state reads as none, though it stays stored until cleared or
  // replaced.
  if (!recorded_ || now >= recorded_->second) return std::nullopt;
  return recorded_->first;
}

void Capsule::clear_recorded() {
  std::lock_guard lock(recorded_lock_);
  recorded_.reset();
}

bool Capsule::finish(const std::optional<std::string>& note_id, Clock::time_point now) {
  bool was_dismissed;
  {
    std::lock_guard lock(dismissed_lock_);
    // A note id of none never matches a dismissal, so it always enters the finished state; the
    // dismissal is cleared either way.
    was_dismissed = note_id && dismissed_ == note_id;
    dismissed_.reset();
  }
  if (was_dismissed) return false;
  std::lock_guard lock(recorded_lock_);
  recorded_.emplace(note_id, now + kFinishedFor);
  return true;
}

bool Capsule::dismissed(const std::string& note_id) const {
  std::lock_guard lock(dismissed_lock_);
  return dismissed_ == note_id;
}

void Capsule::dismiss(const std::optional<std::optional<std::string>>& recording) {
  // With no recording, dismissing ends the finished state.
  if (!recording) {
    clear_recorded();
    return;
  }
  if (!*recording) return;  // a recording without its note yet: nothing to remember it by
  std::lock_guard lock(dismissed_lock_);
  dismissed_ = **recording;
}

void Capsule::set_drag_origin(double x, double y) {
  std::lock_guard lock(drag_lock_);
  drag_origin_.emplace(x, y);
}

std::optional<std::pair<double, double>> Capsule::drag_origin() const {
  std::lock_guard lock(drag_lock_);
  return drag_origin_;
}

bool wanted(const Capsule& capsule, const std::optional<std::optional<std::string>>& recording,
            Capsule::Clock::time_point now, const Screen& screen) {
  if (recording) {
    // During a recording, a dismissed note hides the capsule; otherwise it shows unless the
    // popover or the note's own window is in view.
    if (*recording && capsule.dismissed(**recording)) return false;
    return !seen_elsewhere(*recording, screen);
  }
  auto recorded = capsule.recorded_note(now);
  // The finished state never brings back a capsule that was hidden.
  if (!recorded || !screen.capsule_visible()) return false;
  return !seen_elsewhere(*recorded, screen);
}

std::optional<NoteToOpen> note_to_open(const Capsule& capsule,
                                       const std::optional<std::optional<std::string>>& recording,
                                       Capsule::Clock::time_point now) {
  if (recording) {
    if (!*recording) return std::nullopt;
    return NoteToOpen{**recording, true};
  }
  auto recorded = capsule.recorded_note(now);
  // A finished recording without a note opens nothing; one with a note opens it read only.
  if (!recorded || !*recorded) return std::nullopt;
  return NoteToOpen{**recorded, false};
}

}  // namespace quillet::pill
