/*
 * Places the recording capsule on whichever monitor's work area lets it sit closest to its saved
 * position, and converts monitor geometry to logical units. Each work area is divided by the
 * scale, and the saved top-left is clamped into it. The length of that clamp's shift is the
 * distance nearest_monitor compares.
 */
#include "windows/monitors.h"

#include <algorithm>
#include <cmath>

namespace quillet::pill {

namespace {

// IEEE 754 total order of two distances: NaN never wins over a number.
bool strictly_nearer(double a, double b) {
  auto key = [](double v) {
    int64_t bits;
    static_assert(sizeof bits == sizeof v);
    __builtin_memcpy(&bits, &v, sizeof bits);
    // For a negative value this flips every bit but the sign, so comparing the integers orders the
    // doubles numerically.
    return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

}  // namespace

Placement clamp(double saved_right, double saved_y, const Area& area) {
  // Example: an area at x 0 with width 1920 and a saved right edge of 2000 gives left 1730,
  // clamped to 1650, distance 80. The max keeps the upper bound no lower than the lower one, so a
  // capsule wider than the area sits at the area's left edge.
  double left = std::clamp(saved_right - kWidth, area.x, area.x + std::max(area.width - kWidth, 0.0));
  double top = std::clamp(saved_y, area.y, area.y + std::max(area.height - kHeight, 0.0));
  return {left, top, std::hypot(left - (saved_right - kWidth), top - saved_y)};
}

Placement candidate(const Monitor& m, double saved_right, double saved_y) {
  Area work{m.work_x / m.scale, m.work_y / m.scale, m.work_width / m.scale, m.work_height / m.scale};
  return clamp(saved_right, saved_y, work);
}

Placement nearest_monitor(const std::vector<Monitor>& monitors, double saved_right, double saved_y, Placement first) {
  Placement best = first;
  // Starts at index 1 because first already stands for monitor 0. The strict test keeps the
  // earlier monitor on ties, and an empty or single list returns first.
  for (size_t i = 1; i < monitors.size(); ++i) {
    Placement next = candidate(monitors[i], saved_right, saved_y);
    if (strictly_nearer(next.distance, best.distance)) best = next;
  }
  return best;
}

}  // namespace quillet::pill

namespace quillet::popover {

std::vector<LogicalMonitor> logical_monitors(const std::vector<Monitor>& monitors) {
  std::vector<LogicalMonitor> out;
  out.reserve(monitors.size());
  for (const Monitor& m : monitors) {
    out.push_back({m.x / m.scale, m.y / m.scale, m.width / m.scale, m.height / m.scale, m.work_x / m.scale,
                   m.work_y / m.scale, m.work_width / m.scale, m.work_height / m.scale, m.scale});
  }
  return out;
}

}  // namespace quillet::popover
