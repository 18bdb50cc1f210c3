/*
 * Places interface windows in logical points. monitor_under picks a monitor for a new window, and
 * cascade_position finds that window's outer corner on it. keep_inside and place_saved shrink and
 * move frames so that they fit a work area. Two different tests decide what lies on a monitor: the
 * pointer test is half-open, while the title-bar spot test counts every edge of a work area. The
 * helpers below are shared by all of them.
 */
#include "windows/placement.h"

#include <algorithm>

namespace quillet::windows {
namespace {

// The spot of a window's title bar that must lie on a work area for the
// window to count as on that monitor.
constexpr double kSpotRight = 60;
constexpr double kSpotDown = 12;

Area work_of(const LogicalMonitor& m) { return {m.work_x, m.work_y, m.work_width, m.work_height}; }

// Every edge counts as inside, so a spot exactly on the right or bottom edge of a work area still
// places the window there.
bool holds(const Area& a, double x, double y) { return x >= a.x && x <= a.x + a.width && y >= a.y && y <= a.y + a.height; }

// The lowest of `low` and `high` wins when the range is empty.
double clamp_low(double v, double low, double high) { return std::clamp(v, low, std::max(high, low)); }

}  // namespace

// Monitors are tried in list order. The test is half-open, so a pointer on an edge shared by two
// monitors belongs to the one to its right or below.
std::optional<LogicalMonitor> monitor_under(Point pointer, const std::vector<LogicalMonitor>& monitors,
                                            std::optional<std::size_t> main_display) {
  for (const LogicalMonitor& m : monitors)
    if (pointer.x >= m.x && pointer.x < m.x + m.width && pointer.y >= m.y && pointer.y < m.y + m.height) return m;
  // An index past the end of the list is treated as no main display.
  if (main_display && *main_display < monitors.size()) return monitors[*main_display];
  return std::nullopt;
}

Point cascade_position(const LogicalMonitor& monitor, Rect outer, const std::optional<Rect>& reference) {
  const Area v = work_of(monitor);
  const double right = v.x + v.width, bottom = v.y + v.height;
  Point at;
  // The reference's title-bar spot on this work area; the vertical range is
  // open at the top, as the window system with its origin below counts it.
  const bool cascades = reference && v.x <= reference->x + kSpotRight && reference->x + kSpotRight < right &&
                        v.y < reference->y + kSpotDown && reference->y + kSpotDown <= bottom;
  if (cascades) {
    at = {reference->x + kCascade, reference->y + kCascade};
  } else {
    // For a 1920x1080 work area at 0,0 and an 800x600 outer size, this gives x = 560 and y =
    // max(160, 24) = 160. A window wider than the work area gets a negative offset here, which the
    // last line undoes.
    at = {v.x + (v.width - outer.width) * 0.5, v.y + std::max((v.height - outer.height) / 3, kCascade)};
  }
  // For example, a reference near the right edge would push the smallest window past the work
  // area, so the window falls back to the top-left cascade spot.
  if (at.x + kMinWidth > right || at.y + kMinHeight > bottom) at = {v.x + kCascade, v.y + kCascade};
  // Only the left and top edges are enforced here. A large window can still run past the right or
  // bottom edge.
  return {std::max(at.x, v.x), std::max(at.y, v.y)};
}

Rect keep_inside(Rect outer, const Area& work, double min_outer_width, double min_outer_height) {
  // The minimum wins over the work area. With a 300-wide work area and a minimum of 380, the width
  // is 380, and clamp_low then pins x to work.x.
  outer.width = std::max(std::min(outer.width, work.width), min_outer_width);
  outer.height = std::max(std::min(outer.height, work.height), min_outer_height);
  outer.x = clamp_low(outer.x, work.x, work.x + work.width - outer.width);
  outer.y = clamp_low(outer.y, work.y, work.y + work.height - outer.height);
  return outer;
}

Frame place_saved(const Frame& saved, const std::vector<LogicalMonitor>& monitors,
                  std::optional<std::size_t> main_display, const Chrome& chrome) {
  std::optional<Area> target;
  bool on_screen = false;
  for (const LogicalMonitor& m : monitors) {
    // The first monitor whose work area holds the spot is taken, and only that case keeps the
    // saved corner.
    if (holds(work_of(m), saved.x + kSpotRight, saved.y + kSpotDown)) {
      target = work_of(m);
      on_screen = true;
      break;
    }
  }
  if (!target && main_display && *main_display < monitors.size()) target = work_of(monitors[*main_display]);
  if (!target && !monitors.empty()) target = work_of(monitors.front());
  if (!target) return saved;
  const Area& a = *target;
  Frame out;
  // The cap leaves room for the larger of the margin and the frame. For a work area 1440 wide with
  // 2 points of horizontal chrome, the cap is 1416, never below kMinWidth.
  out.width = std::max(std::min(saved.width, a.width - std::max(kAreaMargin, chrome.horizontal())), kMinWidth);
  out.height = std::max(std::min(saved.height, a.height - std::max(kAreaMargin, chrome.vertical())), kMinHeight);
  const double outer_width = out.width + chrome.horizontal(), outer_height = out.height + chrome.vertical();
  // The frame is clamped using its outer size, so the border stays inside too. A window off every
  // monitor is centred on the target instead.
  out.x = clamp_low(on_screen ? saved.x : a.x + (a.width - outer_width) * 0.5, a.x, a.x + a.width - outer_width);
  out.y = clamp_low(on_screen ? saved.y : a.y + kReopenDrop, a.y, a.y + a.height - outer_height);
  return out;
}

// There is no lower bound here: a work area shorter than the chrome gives a negative height.
double fit_inner_height(double wanted, const Area& work, const Chrome& chrome) {
  return std::min(wanted, work.height - chrome.vertical());
}

}  // namespace quillet::windows
