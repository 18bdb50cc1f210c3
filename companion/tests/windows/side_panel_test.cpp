// The side panel's widths through runs of steps as the page sends them, and
// the frames the window glides to.
#include "windows/side_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillet::windows::side {
namespace {

// Infinite room means there is no screen edge to limit what open() may grant.
constexpr double kNoScreen = std::numeric_limits<double>::infinity();

// One step of a run with its inputs and the value it must return. open() reads need and room,
// shut() reads need and full_screen, and go() reads neither.
struct Action {
  Step step;
  double need = 0;
  double room = kNoScreen;  // "open"
  bool full_screen = false;  // "shut"
  double answer = 0;        // what the page is told ("go": the width used)
};

// One named run of steps, started on a fresh Widths each time. grown_after is the shared width
// expected once the last step is done.
struct StepRun {
  std::string name;
  std::vector<Action> actions;
  double grown_after;  // NaN: nothing recorded
};

// Each step is sent to its Widths method. Unveil makes no call and answers 0.
double apply(Widths& widths, const Action& action) {
  switch (action.step) {
    case Step::Open: return widths.open(action.need, action.room);
    case Step::Go: return widths.go();
    case Step::Shut: return widths.shut(action.need, action.full_screen);
    case Step::Unveil: return 0;
  }
  return -1;
}

// In the room-limited run, 120 is cut to the 80 of room, go() returns and records 80, and shut()
// gives back 80 whatever its need and leaves 0. Open stores 0 when it grants nothing (need -3,
// room 0.5) and otherwise waits for go(). In the last run the second go() answers 0, the default
// answer, and the recorded width stays 30.
TEST(SidePanelWidths, RunsOfStepsGrantUseAndGiveBackTheRightWidths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<StepRun> runs = {
      {"a half point is rounded up", {{Step::Open, 7.5, kNoScreen, false, 8}}, nan},
      {"a negative need grants nothing and records 0", {{Step::Open, -3, kNoScreen, false, 0}}, 0},
      {"room limits the grant, go records it, shut gives it back whatever its need",
       {{Step::Open, 120, 80, false, 80}, {Step::Go, 0, 0, false, 80}, {Step::Shut, 5, 0, false, 80}},
       0},
      {"a second shut gives back nothing",
       {{Step::Open, 120, 80, false, 80}, {Step::Go, 0, 0, false, 80}, {Step::Shut, 0, 0, false, 80},
        {Step::Shut, 300, 0, false, 0}},
       0},
      {"shut before anything was recorded uses its need, rounded", {{Step::Shut, 279.6, 0, false, 280}}, 0},
      {"go without a pending width uses nothing", {{Step::Go, 0, 0, false, 0}}, nan},
      {"less than a point of room grants nothing", {{Step::Open, 50, 0.5, false, 0}}, 0},
      {"full screen: open grants nothing, shut gives back nothing and leaves 0",
       {{Step::Open, 50, 0, false, 0}, {Step::Shut, 40, 0, true, 0}},
       0},
      {"a pending width is used once", {{Step::Open, 30, kNoScreen, false, 30}, {Step::Go, 0, 0, false, 30}, {Step::Go}}, 30},
  };
  for (const auto& run : runs) {
    // The width shared with Widths starts as NaN, meaning nothing recorded. Steps that record a
    // width write into it.
    std::atomic<double> grown{std::numeric_limits<double>::quiet_NaN()};
    Widths widths(grown);
    for (std::size_t i = 0; i < run.actions.size(); ++i) {
      const auto& action = run.actions[i];
      EXPECT_EQ(apply(widths, action), action.answer) << run.name << ", step " << i;
    }
    // NaN never equals itself, so EXPECT_EQ cannot check the "nothing recorded" case and isnan is
    // used instead.
    if (std::isnan(run.grown_after)) EXPECT_TRUE(std::isnan(grown.load())) << run.name;
    else EXPECT_EQ(grown.load(), run.grown_after) << run.name;
  }
}

// Names must match exactly. A capital, a trailing space or an empty string gives nullopt.
TEST(SidePanelSteps, OnlyTheFourStepsAreNamed) {
  EXPECT_EQ(step_named("open"), Step::Open);
  EXPECT_EQ(step_named("go"), Step::Go);
  EXPECT_EQ(step_named("shut"), Step::Shut);
  EXPECT_EQ(step_named("unveil"), Step::Unveil);
  for (std::string_view other : {"close", "Open", "", "go "}) EXPECT_EQ(step_named(other), std::nullopt) << other;
}

// widened moves the left edge out by the width added, 300 - 80 = 220. The third argument is the
// left-most x allowed, so with 250 the frame stops at 250 and still grows to 480. narrowed moves
// the left edge in: by 80 it gives x 380 and width 320. By 500 the width stops at 1, while x still
// moves to 800.
TEST(SidePanelFrames, WidenToTheLeftWithinTheScreenAndNarrowFromTheLeft) {
  const Frame window{300, 40, 400, 600};
  EXPECT_EQ(widened(window, 80, 0.0), (Frame{220, 40, 480, 600}));
  EXPECT_EQ(widened(window, 80, 250.0), (Frame{250, 40, 480, 600}));  // kept on the screen
  EXPECT_EQ(widened(window, 80, std::nullopt), (Frame{220, 40, 480, 600}));
  EXPECT_EQ(narrowed(window, 80), (Frame{380, 40, 320, 600}));
  EXPECT_EQ(narrowed(window, 500), (Frame{800, 40, 1, 600}));
}

}  // namespace
}  // namespace quillet::windows::side
