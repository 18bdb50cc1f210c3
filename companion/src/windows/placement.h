#pragma once
// Where interface windows go on the screen: a new window on the monitor under
// the pointer (a little below and right of the front note window when that
// lies there), a reopened window at its old frame when that is still on a
// monitor, and every window whole inside its monitor's work area. Pure
// geometry in logical points with the origin at the top-left, as GDK counts.
#include "windows/monitors.h"

#include <optional>
#include <vector>

namespace quillet::windows {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// What the window manager's frame adds around a window's inner area (which
// holds the menu bar and the page).
struct Chrome {
  double left = 0, right = 0, top = 0, bottom = 0;
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
};

// The smallest inner size of a window, and the margin a reopened or sized
// window keeps from its work area's size.
inline constexpr double kMinWidth = 380;
inline constexpr double kMinHeight = 260;
inline constexpr double kAreaMargin = 24;
// How far a cascaded window sits right of and below the front one, and how
// far below the top of the work area a reopened window off every monitor goes.
inline constexpr double kCascade = 24;
inline constexpr double kReopenDrop = 48;

// A window frame: its outer top-left corner and its inner size (as the
// shell's position and size report them).
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// The monitor for a new window: the first whose frame holds the pointer,
// else the main display's, else none (the window stays where it is).
std::optional<LogicalMonitor> monitor_under(Point pointer, const std::vector<LogicalMonitor>& monitors,
                                            std::optional<std::size_t> main_display);

// The outer top-left corner of a new window of outer size `outer` on `monitor`:
// 24 right of and below `reference` (the front note window's outer frame)
// when its title-bar spot lies on that work area, else centred horizontally a
// third of the free height from the top (at least 24 below it); a corner from
// which the smallest window would not fit moves to 24 from the work area's
// top-left corner.
Point cascade_position(const LogicalMonitor& monitor, Rect outer, const std::optional<Rect>& reference);

// `outer` moved, and shrunk down to `min_outer` when it must, so that the
// whole window lies inside `work`.
Rect keep_inside(Rect outer, const Area& work, double min_outer_width, double min_outer_height);

// Where a reopened window goes: its saved frame when the spot 60 right of and
// 12 below its top-left corner lies on some work area, else centred on the
// main display's work area (the first monitor's without one) 48 below its
// top; 24 smaller than the work area at most and never below the smallest
// window; inside the work area whole, frame included. Without any monitor the
// saved frame stands.
Frame place_saved(const Frame& saved, const std::vector<LogicalMonitor>& monitors,
                  std::optional<std::size_t> main_display, const Chrome& chrome);

// The inner height `wanted` (a page's height and the menu bar above it), no
// taller than the work area holds with the frame around it.
double fit_inner_height(double wanted, const Area& work, const Chrome& chrome);

}  // namespace quillet::windows
