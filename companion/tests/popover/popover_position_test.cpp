/*
 * first_position picks the popover's top-left point in logical pixels from an anchor, the monitors
 * and the main display's area. The anchor is divided by the scale of the monitor that holds it.
 * The popover is centred on it 8 pixels below, held 12 pixels inside the work area, and rounded
 * with halves away from zero. The expected points imply a width of 1180.
 */
#include "windows/popover_position.h"

#include <gtest/gtest.h>

using namespace quillet;
using popover::Anchor;
using popover::Point;

namespace quillet::popover {
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace quillet::popover

namespace {

// 2560 x 1440 with a 32-pixel bar on top, then a 2x monitor to its right.
const Monitor kLeft{0, 0, 2560, 1440, 0, 32, 2560, 1408, 1};
// At scale 2 the logical left edge is 1280 and the work area is 1920 wide, from 32 down. For
// example, anchor 4560 wide 40 has centre 4580/2 = 2290.
const Monitor kRight{2560, 0, 3840, 2160, 2560, 64, 3840, 2096, 2};

}  // namespace

TEST(PopoverPosition, FirstPlacement) {
  struct Case {
    const char* name;
    std::optional<Anchor> anchor;
    std::vector<Monitor> monitors;
    std::optional<Area> main;
    Point expected;
  };
  const Case cases[] = {
      // kLeft's bar is 32 high: an icon in it drops the popover 8 below the work area's top.
      {"centred under an icon in the bar", Anchor{1270, 4, 20, 24}, {kLeft}, {}, {1280 - 590, 40}},
      {"near the right edge stays 12 inside", Anchor{2530, 4, 20, 24}, {kLeft}, {}, {2560 - 1180 - 12, 40}},
      {"near the left edge stays 12 inside", Anchor{10, 4, 20, 24}, {kLeft}, {}, {12, 40}},
      {"an anchor inside the work area drops from its bottom", Anchor{1270, 500, 20, 24}, {kLeft}, {}, {690, 532}},
      {"a click point is an anchor of no size", Anchor{1500.4, 100.5, 0, 0}, {kLeft}, {}, {910, 109}},
      {"physical units are divided by the monitor's scale", Anchor{2560 + 2000, 200, 40, 40}, {kLeft, kRight}, {},
       {1280 + 1010 - 590, 120 + 8}},
      {"logical units are taken as they are", Anchor{2700, 100, 20, 20, false}, {kLeft, kRight}, {},
       {1280 + 1920 - 1180 - 12, 120 + 8}},
      {"a work area narrower than the popover keeps the lowest x", Anchor{400, 100, 10, 10},
       {Monitor{0, 0, 800, 600, 0, 0, 800, 600, 1}}, {}, {12, 118}},
      {"the right edge is excluded from a monitor", Anchor{2559, 10, 2, 2}, {kLeft, kRight}, {}, {1280 + 12, 40}},
      {"no monitor holds the anchor: the main display", Anchor{-500, -500, 10, 10}, {kLeft}, Area{0, 0, 2560, 1440},
       {2560 - 1180 - 24, 8}},
      {"no anchor: the main display", std::nullopt, {kLeft, kRight}, Area{1280, 0, 1920, 1080}, {1280 + 1920 - 1204, 8}},
      {"no main display: the first work area", std::nullopt, {kRight, kLeft}, {}, {1280 + 1920 - 1204, 32 + 8}},
      {"nothing known", std::nullopt, {}, {}, {236, 33}},
      {"halves round away from zero", Anchor{1270.5, 100, 20, 40.5}, {kLeft}, {}, {691, 149}},
  };
  // Traced: anchor 1270 wide 20 has centre 1280, so x = 1280 - 590 = 690. Its bottom at 28 lies in
  // the bar, so y = 32 + 8 = 40.
  for (const Case& c : cases) EXPECT_EQ(popover::first_position(c.anchor, c.monitors, c.main), c.expected) << c.name;
}
