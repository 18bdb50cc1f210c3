#pragma once
// Where the popover first appears: under the tray icon, kept inside the work
// area of the monitor that holds the icon.
#include "windows/monitors.h"

#include <optional>
#include <vector>

namespace quillet::popover {

inline constexpr double kWidth = 1180;
inline constexpr double kHeight = 720;
inline constexpr double kMinWidth = 700;
inline constexpr double kMinHeight = 380;

// The tray icon's area (or the point clicked), in physical pixels or in
// logical points.
struct Anchor {
  double x = 0, y = 0, width = 0, height = 0;
  bool physical = true;
};

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The top-left corner in logical points, whole. `monitors` in the desktop's
// order, in physical pixels; `main_display` is the primary monitor's frame in
// logical points when the desktop names one.
Point first_position(const std::optional<Anchor>& anchor, const std::vector<Monitor>& monitors,
                     const std::optional<Area>& main_display);

}  // namespace quillet::popover
