#pragma once
// The numbers of the popover's side panel, free of any window system. The
// popover widens to its left to make room for a panel that its page draws,
// and narrows back, in four steps that the page sends: "open" asks for room
// (the web view takes its final width under a still image of itself), "go"
// widens the window, "shut" narrows it, "unveil" takes the image away.
#include "windows/motion.h"

#include <atomic>
#include <optional>
#include <string_view>

namespace quillet::windows::side {

enum class Step { Open, Go, Shut, Unveil };
// The step of that name; none for any other text.
std::optional<Step> step_named(std::string_view name);

inline constexpr std::string_view kInvalidSideGlide = "invalid side glide";

using Frame = motion::Frame;

// The widths granted and given back. `grown` is the one record of how much
// the popover widened (NaN: nothing recorded yet), shared with the side
// room's command; each change to it is one atomic step. The pending width
// lives from "open" to the next "go" and is touched on the main thread only.
class Widths {
 public:
  explicit Widths(std::atomic<double>& grown) : grown_(grown) {}

  // "open" for `need` points with `room` points free beside the window on
  // its screen (infinite without a screen; 0 in full screen): the width
  // granted, kept for "go". Less than one point of room grants nothing, and
  // a grant of nothing is recorded as 0.
  double open(double need, double room);
  // "go": the pending width, now used up (0 when none); a width above 0 is
  // recorded as grown.
  double go();
  // "shut": the width to give back, taken from the record (which is left at
  // 0) or, when nothing was recorded, `need` rounded; 0 in full screen.
  double shut(double need, bool full_screen);

 private:
  std::atomic<double>& grown_;
  double pending_ = 0;
};

// The window widened by `width` to the left, its left edge kept at or right
// of `visible_left` (the left edge of its screen's work area) when known.
Frame widened(const Frame& window, double width, std::optional<double> visible_left);
// The window narrowed by `width` from the left, at least one point wide.
Frame narrowed(const Frame& window, double width);

}  // namespace quillet::windows::side
