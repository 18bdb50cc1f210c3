// Where windows go: the monitor under the pointer, the cascade from the
// front note window, reopened frames kept on a monitor, and every window kept
// whole inside its work area; with one monitor, two side by side and a
// scaled one.
#include "windows/placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillet::windows {
// These PrintTo overloads sit in the types' own namespace so gtest finds them and prints a failing
// point, rect or frame as "(x, y wxh)" rather than as raw bytes.
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << " " << r.width << "x" << r.height << ")"; }
void PrintTo(const Frame& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << " " << r.width << "x" << r.height << ")"; }
}  // namespace quillet::windows

namespace {

using namespace quillet;
using namespace quillet::windows;

// 1280 x 800 with a 25-point bar on top; a second one to its right; a
// 2x monitor (2560 x 1600 pixels, 1280 x 800 points) right of both.
const Monitor kLeft{0, 0, 1280, 800, 0, 25, 1280, 775, 1};
// The fields are the monitor's x, y, width and height, then its work area's x, y, width and
// height, then the scale. This one's work area is the whole screen, so its cases have no bar to
// step under.
const Monitor kRight{1280, 0, 1280, 800, 1280, 0, 1280, 800, 1};
// The figures are in pixels. In points this monitor starts at x 5120 / 2 = 2560, and its work area
// is 2560, 25, 1280 x 775, which is what the scaled cases below expect.
const Monitor kScaled{5120, 0, 2560, 1600, 5120, 50, 2560, 1550, 2};

// Each case lists monitors as raw Monitor values, and this helper turns them into the point-based
// form that the placement functions take.
std::vector<LogicalMonitor> logical(std::vector<Monitor> monitors) { return popover::logical_monitors(monitors); }

TEST(Placement, MonitorUnderThePointer) {
  struct Case {
    const char* name;
    Point pointer;
    std::vector<Monitor> monitors;
    // The index of the main display in the monitors list, or none. It is used only when the
    // pointer is on no monitor.
    std::optional<std::size_t> main;
    std::optional<double> expected_x;  // the chosen monitor's x in points
  };
  const Case cases[] = {
      {"one monitor", {640, 400}, {kLeft}, 0, 0},
      {"the right one of two", {1300, 10}, {kLeft, kRight}, 0, 1280},
      {"a monitor's right edge belongs to the next", {1280, 10}, {kLeft, kRight}, 0, 1280},
      {"a scaled monitor in points", {2560 + 100, 700}, {kLeft, kRight, kScaled}, 0, 2560},
      {"off every monitor: the main display", {-50, -50}, {kLeft, kRight}, 1, 1280},
      {"off every monitor without a main display: none", {-50, -50}, {kLeft}, std::nullopt, std::nullopt},
  };
  // The first case gives one monitor at (0, 0, 1280 x 800), so the pointer at (640, 400) falls on
  // it. The third case shows that the point x 1280 lies on kRight and not on kLeft, so each
  // monitor's right edge is exclusive.
  for (const Case& c : cases) {
    auto found = monitor_under(c.pointer, logical(c.monitors), c.main);
    // ASSERT stops the test on a mismatch, so the dereference of expected_x below never meets an
    // empty optional.
    ASSERT_EQ(found.has_value(), c.expected_x.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->x, *c.expected_x) << c.name;
    }
  }
}

// The window is centred across the work area and put a third of the free height down, or 24 right
// of and below the reference. With kLeft and 600 x 500 that gives x (1280 - 600) / 2 = 340. A
// window 790 tall leaves no free height, so it sits at 25 + 24 = 49. A cascade from (880, 100)
// would end at 904 + 600 = 1504, past 1280, so it falls back to (0 + 24, 25 + 24).
TEST(Placement, NewWindowCascadesOrCentres) {
  struct Case {
    const char* name;
    Monitor monitor;
    Rect outer;
    std::optional<Rect> reference;
    Point expected;
  };
  const Case cases[] = {
      // (775 - 500) / 3 = 91.67 below the work area's top.
      {"centred, a third of the free height down", kLeft, {0, 0, 600, 500}, {}, {340, 25 + 275.0 / 3}},
      {"a tall window stays 24 below the top", kLeft, {0, 0, 600, 790}, {}, {340, 49}},
      {"24 right of and below the front note window", kLeft, {0, 0, 600, 500}, Rect{100, 100, 600, 500}, {124, 124}},
      {"a front window on another monitor is no reference", kRight, {0, 0, 600, 500}, Rect{100, 100, 600, 500},
       {1280 + 340, 100}},
      {"too near the right edge: the work area's corner", kLeft, {0, 0, 600, 500}, Rect{880, 100, 600, 500},
       {24, 49}},
      {"too near the bottom: the work area's corner", kLeft, {0, 0, 600, 500}, Rect{100, 520, 600, 500}, {24, 49}},
      {"a reference whose title bar is above the work area", kLeft, {0, 0, 600, 500}, Rect{100, 10, 600, 500},
       {340, 25 + 275.0 / 3}},
      {"wider than the work area keeps its left edge on it", kLeft, {0, 0, 1400, 500}, {}, {0, 25 + 275.0 / 3}},
      {"on a scaled monitor in points", kScaled, {0, 0, 680, 475}, {}, {2560 + 300, 25 + 100}},
  };
  for (const Case& c : cases) {
    // Each case has one monitor, so the converted list holds exactly one element, and its point
    // form is the one used.
    const LogicalMonitor m = logical({c.monitor}).front();
    EXPECT_EQ(cascade_position(m, c.outer, c.reference), c.expected) << c.name;
  }
}

// The last two arguments are the smallest size allowed. The final case raises the height from 100
// to 260, and it cuts the width of 2000 to the work area's 1280.
TEST(Placement, KeepInsideMovesAndShrinksToTheWorkArea) {
  const Area work{0, 25, 1280, 775};  // under a 25-point bar
  struct Case {
    const char* name;
    Rect outer;
    Rect expected;
  };
  const Case cases[] = {
      {"inside already", {100, 100, 600, 400}, {100, 100, 600, 400}},
      {"compose at the bottom edge moves up", {320, 700, 640, 305}, {320, 800 - 305, 640, 305}},
      {"a 680 x 760 topic window at y 255 moves up", {300, 255, 680, 810}, {300, 25, 680, 775}},
      {"settings 440 x 1000 shrinks to the work area", {420, 0, 440, 1000}, {420, 25, 440, 775}},
      {"off the left and top comes back", {-300, -40, 600, 400}, {0, 25, 600, 400}},
      {"never below the smallest window", {0, 0, 2000, 100}, {0, 25, 1280, 260}},
  };
  // Compose case: the bottom 700 + 305 = 1005 passes 800, so y becomes 800 - 305 = 495. The
  // 810-tall window is too high for the 775-point area, so it shrinks to 775 and starts at the
  // top, y 25.
  for (const Case& c : cases) EXPECT_EQ(keep_inside(c.outer, work, 380, 260), c.expected) << c.name;
}

TEST(Placement, ReopenedFrames) {
  const Chrome none{};
  // In the framed case the chrome adds 23 points of height, so a 500-tall frame is 523 tall
  // outside, and it is moved up to 800 - 523 = 277 to end at the work area's bottom.
  const Chrome framed{1, 1, 22, 1};  // a window manager's title bar and borders
  struct Case {
    const char* name;
    Frame saved;
    std::vector<Monitor> monitors;
    std::optional<std::size_t> main;
    Chrome chrome;
    Frame expected;
  };
  // Edge case: the frame is moved to x 1280 - 400 = 880 and y 25. Off-screen cases centre on
  // kRight at 1280 + (1280 - 680) / 2 and 0 + 48. The oversized case shrinks to 1280 - 24 by 775 -
  // 24 and moves up to y 800 - 751 = 49.
  const Case cases[] = {
      {"on screen: the saved frame", {200, 100, 680, 500}, {kLeft}, 0, none, {200, 100, 680, 500}},
      {"on the second monitor", {1500, 100, 680, 500}, {kLeft, kRight}, 0, none, {1500, 100, 680, 500}},
      {"the spot on the work area's edge counts", {1220, 13, 400, 300}, {kLeft}, 0, none, {880, 25, 400, 300}},
      {"off every monitor: centred 48 below the main display's top", {5000, 5000, 680, 500}, {kLeft, kRight}, 1,
       none, {1280 + 300, 48, 680, 500}},
      {"off every monitor without a main display: the first", {-900, 0, 680, 500}, {kRight, kLeft}, std::nullopt, none,
       {1280 + 300, 48, 680, 500}},
      {"wider than the work area less 24 shrinks", {10, 100, 5000, 5000}, {kLeft}, 0, none, {10, 49, 1256, 751}},
      {"never below 380 x 260", {10, 100, 10, 10}, {kLeft}, 0, none, {10, 100, 380, 260}},
      {"a window frame counts: whole inside", {200, 400, 680, 500}, {kLeft}, 0, framed, {200, 800 - 523, 680, 500}},
      {"on a scaled monitor in points", {2600, 100, 680, 500}, {kLeft, kRight, kScaled}, 0, none,
       {2600, 100, 680, 500}},
      {"no monitor: the saved frame unchanged", {-5, -5, 10, 10}, {}, std::nullopt, none, {-5, -5, 10, 10}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_saved(c.saved, logical(c.monitors), c.main, c.chrome), c.expected) << c.name;
}

// The inner height plus the chrome's 23 points of height must fit in the 775-point work area. So
// 745 + 23 = 768 is kept, 1000 becomes 775 - 23 = 752, and with no chrome 1000 becomes 775.
TEST(Placement, InnerHeightFitsTheWorkArea) {
  const Area work{0, 25, 1280, 775};
  EXPECT_EQ(fit_inner_height(305, work, {1, 1, 22, 1}), 305);
  EXPECT_EQ(fit_inner_height(745, work, {1, 1, 22, 1}), 745);
  EXPECT_EQ(fit_inner_height(1000, work, {1, 1, 22, 1}), 752);
  EXPECT_EQ(fit_inner_height(1000, work, {}), 775);
}

}  // namespace
