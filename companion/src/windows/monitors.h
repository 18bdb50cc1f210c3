#pragma once
// Monitor geometry: the recording capsule's place on the monitor nearest to
// its saved position, and monitors in logical units for the popover.
#include <cstdint>
#include <vector>

namespace quillet {

// A monitor as the desktop shell reports it, in physical pixels.
struct Monitor {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  int32_t work_x = 0, work_y = 0;
  uint32_t work_width = 0, work_height = 0;
  double scale = 1;
};

struct LogicalMonitor {
  double x = 0, y = 0, width = 0, height = 0;
  double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale = 1;
};

struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

}  // namespace quillet

namespace quillet::pill {

inline constexpr double kWidth = 270;
inline constexpr double kHeight = 60;

struct Placement {
  double x = 0, y = 0, distance = 0;
};

// The capsule's top-left in `area`, from its saved right edge and top.
Placement clamp(double saved_right, double saved_y, const Area& area);
// Walks `monitors` from `first` (the first monitor's candidate) and keeps the
// candidate nearest to the saved position; the earlier monitor wins ties.
Placement nearest_monitor(const std::vector<Monitor>& monitors, double saved_right, double saved_y, Placement first);
// The candidate of one monitor: its work area in logical units.
Placement candidate(const Monitor& monitor, double saved_right, double saved_y);

}  // namespace quillet::pill

namespace quillet::popover {

// Every position and size divided by the monitor's scale factor.
std::vector<LogicalMonitor> logical_monitors(const std::vector<Monitor>& monitors);

}  // namespace quillet::popover
