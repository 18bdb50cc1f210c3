// Which other program's window takes the focus, and when our window counts
// as hidden under other programs' windows.
#include "windows/desktop_windows.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillet::windows::desktop {
namespace {

// The process id that focus_target and covered treat as our own.
constexpr int64_t kOwn = 100;

// Builds a window that passes every check: shown, ordinary, alpha 1, with a pid and with bounds.
// The default bounds are 100 by 100 at the origin.
DesktopWindow other(uint64_t id, int64_t pid, Rect bounds = {0, 0, 100, 100}) {
  return DesktopWindow{id, pid, true, true, 1, bounds};
}

// The window changed by `change`.
template <typename Change>
DesktopWindow with(DesktopWindow window, Change change) {
  // The window is taken by value, so the base window passed in is left unchanged.
  change(window);
  return window;
}

TEST(FocusTarget, TheFrontMostOrdinaryWindowOfAnotherRunningProgram) {
  // Any pid except 404 counts as a running program.
  auto running = [](int64_t pid) { return pid != 404; };
  struct Case {
    const char* what;
    std::vector<DesktopWindow> front_to_back;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"front window of another program", {other(1, 200), other(2, 300)}, 1},
      {"our own windows are skipped", {other(1, kOwn), other(2, 300)}, 2},
      {"a dock, panel or menu is skipped", {with(other(1, 200), [](auto& w) { w.ordinary = false; }), other(2, 300)}, 2},
      {"a minimised window is skipped", {with(other(1, 200), [](auto& w) { w.shown = false; }), other(2, 300)}, 2},
      {"a fully transparent window is skipped", {with(other(1, 200), [](auto& w) { w.alpha = 0; }), other(2, 300)}, 2},
      {"a window that names no process is skipped", {with(other(1, 200), [](auto& w) { w.pid.reset(); }), other(2, 300)}, 2},
      {"a window of a program that ended is skipped", {other(1, 404), other(2, 300)}, 2},
      {"only our own windows", {other(1, kOwn)}, std::nullopt},
      {"no windows", {}, std::nullopt},
  };
  // The expected id is the first window, front to back, that passes every check. No windows, or
  // only our own, gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(focus_target(c.front_to_back, kOwn, running), c.expected) << c.what;
}

// The grid is inset 2 px. Our right edge is 100 + 400 = 500, so its last column is at 498. A
// 397-wide window ends at 497 and misses it, while {102, 102, 396, 296} just reaches every point.
TEST(Covered, EveryPointOfTheGridMustLieUnderAnotherProgramsWindow) {
  const Rect ours{100, 100, 400, 300};
  struct Case {
    const char* what;
    std::vector<DesktopWindow> above;
    bool expected;
  } cases[] = {
      {"nothing above", {}, false},
      {"one window over all of it", {other(1, 200, {0, 0, 1280, 800})}, true},
      {"exactly its size (edges count)", {other(1, 200, ours)}, true},
      {"the inset grid fits a window 2 px smaller on each side", {other(1, 200, {102, 102, 396, 296})}, true},
      {"one pixel short of the grid's right column", {other(1, 200, {100, 100, 397, 300})}, false},
      {"two windows side by side cover it together",
       {other(1, 200, {0, 0, 300, 800}), other(2, 300, {300, 0, 980, 800})}, true},
      {"half of it", {other(1, 200, {0, 0, 300, 800})}, false},
      {"a window of our own over all of it", {other(1, kOwn, {0, 0, 1280, 800})}, false},
      {"a fully transparent window over all of it",
       {with(other(1, 200, {0, 0, 1280, 800}), [](auto& w) { w.alpha = 0; })}, false},
      {"a minimised window", {with(other(1, 200, {0, 0, 1280, 800}), [](auto& w) { w.shown = false; })}, false},
      {"a window without bounds", {with(other(1, 200), [](auto& w) { w.bounds.reset(); })}, false},
      {"a window that names no process counts as another's",
       {with(other(1, 200, {0, 0, 1280, 800}), [](auto& w) { w.pid.reset(); })}, true},
  };
  // Together the rows show that a window with no pid counts as another program's here, while
  // focus_target skips one. Coverage may also come from several windows side by side.
  for (const auto& c : cases) EXPECT_EQ(covered(ours, c.above, kOwn), c.expected) << c.what;
}

}  // namespace
}  // namespace quillet::windows::desktop
