/*
 * Finds the popover's first top-left corner. It goes under the anchor on the monitor whose frame
 * holds the anchor's centre, else near the top-right of the main display or of the first monitor's
 * work area, else at a fixed point. Coordinates are rounded to whole points.
 */
#include "windows/popover_position.h"

#include <algorithm>
#include <cmath>

namespace quillet::popover {
namespace {

constexpr double kMargin = 12;      // from the work area's sides under an anchor
constexpr double kCornerGap = 24;   // from the right edge without an anchor
constexpr double kDrop = 8;         // below the anchor or the top

Point whole(double x, double y) { return {std::round(x), std::round(y)}; }  // halves away from zero

std::optional<Point> under_anchor(const Anchor& anchor, const std::vector<LogicalMonitor>& monitors) {
  for (const LogicalMonitor& m : monitors) {
    // A physical anchor is divided by each monitor's own scale before it is tested against that
    // monitor. A logical anchor, or a scale of zero or less, uses 1.
    const double scale = anchor.physical && m.scale > 0 ? m.scale : 1;
    const double ax = anchor.x / scale, ay = anchor.y / scale, aw = anchor.width / scale, ah = anchor.height / scale;
    const double cx = ax + aw / 2, cy = ay + ah / 2;
    if (!(cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height)) continue;
    const double lowest = m.work_x + kMargin;
    // Keeping highest at least lowest pins the popover to the left margin when the work area is
    // narrower than it.
    const double highest = std::max(m.work_x + m.work_width - kWidth - kMargin, lowest);
    const double x = std::clamp(cx - kWidth / 2, lowest, highest);
    // For an anchor at 1800,0 of size 24x24 on a 1920-wide monitor with work_y 27: cy is 12, which
    // is not below 27, so y is 35. x is clamp(1222, 12, 728), which is 728.
    const double y = (cy > m.work_y ? ay + ah : m.work_y) + kDrop;
    return whole(x, y);
  }
  return std::nullopt;
}

}  // namespace

Point first_position(const std::optional<Anchor>& anchor, const std::vector<Monitor>& monitors,
                     const std::optional<Area>& main_display) {
  const std::vector<LogicalMonitor> logical = logical_monitors(monitors);
  if (anchor)
    if (auto point = under_anchor(*anchor, logical)) return *point;
  if (main_display) return whole(main_display->x + main_display->width - kWidth - kCornerGap, main_display->y + kDrop);
  if (!logical.empty()) {
    const LogicalMonitor& m = logical.front();
    return whole(m.work_x + m.work_width - kWidth - kCornerGap, m.work_y + kDrop);
  }
  return {236, 33};
}

}  // namespace quillet::popover
