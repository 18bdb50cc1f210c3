// The animator's timeline with a clock the test moves: fade lengths under
// reduced motion, eased progress, the book of running glides and zoom's
// saved frames.
#include "windows/motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillet::windows::motion {
namespace {

using namespace std::chrono_literals;

// Placed 100 s after the clock's epoch so the −50 ms row still gives a valid time point.
const Clock::time_point t0 = Clock::time_point{} + 100s;

// With reduced motion a fade lasts min(requested, 0.1): 1.0 and 0.12 become 0.1, and 0.08 stays.
// Without it the requested length is used as is.
TEST(MotionTimeline, ReducedMotionCapsFadesAtATenthOfASecond) {
  struct Case {
    double requested;
    bool reduce;
    double expected;
  } cases[] = {
      {1.0, true, 0.1}, {0.08, true, 0.08}, {0.12, true, 0.1}, {0.1, true, 0.1},
      {1.0, false, 1.0}, {0.12, false, 0.12}, {0.08, false, 0.08},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(fade_seconds(c.requested, c.reduce), c.expected) << c.requested << " reduce " << c.reduce;
}

// The resize time is clamped to [0.12, 0.28]: 0.05 gives 0.12, 0.4 gives 0.28, and 0.2 passes
// through.
TEST(MotionTimeline, ZoomLastsTheResizeTimeWithinItsBounds) {
  struct Case {
    double resize;
    double expected;
  } cases[] = {{0.05, 0.12}, {0.4, 0.28}, {0.2, 0.2}, {0.12, 0.12}, {0.28, 0.28}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(zoom_seconds(c.resize), c.expected) << c.resize;
}

// Progress is 0 up to the start and 1 from start plus length onward. In between the curve
// front-loads: at 20 ms of 200 ms it is already between 0.3 and 0.6.
TEST(MotionTimeline, ProgressFollowsTheCurveFromStartToEnd) {
  const Course course{t0, 0.2};
  struct Case {
    Clock::duration at;
    double low, high;
  } cases[] = {
      {-50ms, 0, 0},       // not begun
      {0ms, 0, 0},         //
      {20ms, 0.3, 0.6},    // a tenth of the time: already a good part of the way
      {100ms, 0.9, 0.99},  // half the time: nearly there
      {200ms, 1, 1},       // over
      {1s, 1, 1},
  };
  for (const auto& c : cases) {
    const double p = course.progress(t0 + c.at);
    EXPECT_GE(p, c.low) << std::chrono::duration<double>(c.at).count();
    EXPECT_LE(p, c.high) << std::chrono::duration<double>(c.at).count();
  }
  // over() becomes true exactly at the length, not one millisecond before.
  EXPECT_FALSE(course.over(t0 + 199ms));
  EXPECT_TRUE(course.over(t0 + 200ms));
  // The curve never turns back.
  double last = 0;
  // 101 samples of ease from 0 to 1 must never decrease.
  for (int i = 0; i <= 100; ++i) {
    const double e = ease(i / 100.0);
    EXPECT_GE(e, last) << i;
    last = e;
  }
  // A length of none is over at once, at its target.
  EXPECT_DOUBLE_EQ((Course{t0, 0}.progress(t0)), 1);
  EXPECT_DOUBLE_EQ((Course{t0, std::nan("")}.progress(t0)), 1);
}

TEST(MotionTimeline, FramesMoveByTheProgress) {
  const Frame from{0, 100, 400, 300}, to{100, 0, 600, 500};
  // between() is linear in each value: at 0.5, x goes 0 to 100 → 50 and width 400 to 600 → 500.
  EXPECT_EQ(between(from, to, 0), from);
  EXPECT_EQ(between(from, to, 1), to);
  EXPECT_EQ(between(from, to, 0.5), (Frame{50, 50, 500, 400}));
}

// Moves need more than half a point: 0.5 gives none and 0.9 moves. Compose only ever grows, while
// settings may shrink. Reduced motion, a hidden window or a just-shown window keep the move but
// drop the animation. Note fits take 0.2 s when asked to animate, else 0.16 s.
TEST(FrameFits, EachFitMovesOnlyPastAPointAndGlidesOnlyWhereItMay) {
  struct Case {
    const char* what;
    FitMove got, expected;
  } cases[] = {
      {"compose grows on a shown window", compose_fit(40, true, false, false), {true, true, 0.16}},
      {"compose grows by half a point: nothing", compose_fit(0.5, true, false, false), {}},
      {"compose would shrink: nothing", compose_fit(-40, true, false, false), {}},
      {"compose just shown: at once", compose_fit(40, true, true, false), {true, false, 0.16}},
      {"compose hidden: at once", compose_fit(40, false, false, false), {true, false, 0.16}},
      {"compose under reduced motion: at once", compose_fit(40, true, false, true), {true, false, 0.16}},
      {"settings shrinks, animated when asked", settings_fit(-30, true, false, false), {true, true, 0.12}},
      {"settings not asked to animate", settings_fit(30, false, false, false), {true, false, 0.12}},
      {"settings hidden: at once", settings_fit(30, true, true, false), {true, false, 0.12}},
      {"settings under reduced motion", settings_fit(30, true, false, true), {true, false, 0.12}},
      {"settings off by less than a point: stays", settings_fit(0.9, true, false, false), {}},
      {"note hidden: at once", note_fit(false, false, true, false), {true, false, 0.2}},
      {"note initial without an ask: at once", note_fit(true, true, std::nullopt, false), {true, false, 0.16}},
      {"note initial, asked to animate", note_fit(true, true, true, false), {true, true, 0.2}},
      {"note later, nothing asked", note_fit(true, false, std::nullopt, false), {true, true, 0.16}},
      {"note later, animation declined", note_fit(true, false, false, false), {true, true, 0.16}},
      {"note asked to animate", note_fit(true, false, true, false), {true, true, 0.2}},
      {"note under reduced motion", note_fit(true, false, true, true), {true, false, 0.2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.moves, c.expected.moves) << c.what;
    EXPECT_EQ(c.got.animate, c.expected.animate) << c.what;
    // Rows that expect no move leave seconds at its default, so seconds is checked only for moves.
    if (c.expected.moves) {
      EXPECT_DOUBLE_EQ(c.got.seconds, c.expected.seconds) << c.what;
    }
  }
}

// Against a running 0.16 s glide, a target within half a point in every value returns Keep, and
// 0.5 off counts as new. Once the glide has ended the same target animates again. A non-animated
// request returns Snap mid-glide and Set afterwards.
TEST(GlideBook, ASecondRequestForTheSameTargetKeepsTheRunningGlide) {
  const Frame target{10, 20, 400, 300};
  struct Case {
    const char* what;
    Frame second;
    Clock::duration when;
    bool animate;
    GlideStep expected;
  } cases[] = {
      {"same target while running", target, 50ms, true, GlideStep::Keep},
      {"within half a point in every value", {10.4, 19.6, 400.49, 299.51}, 50ms, true, GlideStep::Keep},
      {"half a point off in one value", {10.5, 20, 400, 300}, 50ms, true, GlideStep::Animate},
      {"another target", {200, 20, 400, 300}, 50ms, true, GlideStep::Animate},
      {"same target after the glide ended", target, 160ms, true, GlideStep::Animate},
      {"not animated while running", {200, 20, 400, 300}, 50ms, false, GlideStep::Snap},
      {"not animated after the glide ended", {200, 20, 400, 300}, 160ms, false, GlideStep::Set},
  };
  for (const auto& c : cases) {
    // A new book each row, so the first request always starts a fresh glide.
    GlideBook book;
    ASSERT_EQ(book.request(1, target, true, 0.16, t0), GlideStep::Animate) << c.what;
    EXPECT_EQ(book.request(1, c.second, c.animate, 0.16, t0 + c.when), c.expected) << c.what;
  }
}

TEST(GlideBook, WindowsGlideApartAndANonAnimatedRequestEndsTheGlide) {
  GlideBook book;
  const Frame a{0, 0, 400, 300}, b{50, 50, 500, 400};
  EXPECT_EQ(book.request(1, a, true, 0.2, t0), GlideStep::Animate);
  EXPECT_EQ(book.request(2, a, true, 0.2, t0), GlideStep::Animate);  // another window
  EXPECT_EQ(book.target(1, t0 + 100ms), a);
  // A non-animated request during the glide returns Snap and drops the target, so the next one
  // sees no glide and returns Set.
  EXPECT_EQ(book.request(1, b, false, 0.2, t0 + 100ms), GlideStep::Snap);
  EXPECT_EQ(book.target(1, t0 + 100ms), std::nullopt);
  EXPECT_EQ(book.request(1, b, false, 0.2, t0 + 110ms), GlideStep::Set);
  EXPECT_EQ(book.target(2, t0 + 100ms), a);
  // Window 2's 0.2 s glide is tracked apart from window 1's, and has ended by 200 ms.
  EXPECT_EQ(book.target(2, t0 + 200ms), std::nullopt);  // over
  // A length that cannot be a time ends at once rather than never.
  EXPECT_EQ(book.request(3, a, true, std::numeric_limits<double>::infinity(), t0), GlideStep::Animate);
  EXPECT_EQ(book.target(3, t0 + 1ms), std::nullopt);
}

// The first zoom saves the fractional frame before going to the work area. The second zoom returns
// exactly that frame and clears the zoomed state.
TEST(ZoomBook, ZoomingTwiceReturnsTheExactFrame) {
  ZoomBook book;
  const Frame before{123.5, 77.25, 681, 759};
  const Frame work{0, 24, 1280, 776};
  auto in = book.zoom(7, before, true, work);
  EXPECT_EQ(in.kind, ZoomStep::Kind::To);
  EXPECT_EQ(in.target, work);
  EXPECT_TRUE(book.zoomed(7));
  auto back = book.zoom(7, work, true, work);
  EXPECT_EQ(back.kind, ZoomStep::Kind::To);
  EXPECT_EQ(back.target, before);
  EXPECT_FALSE(book.zoomed(7));
}

TEST(ZoomBook, WithoutAWorkAreaOrWhileHiddenTheWindowManagerZooms) {
  struct Case {
    const char* what;
    bool visible;
    std::optional<Frame> work;
  } cases[] = {
      {"hidden window", false, Frame{0, 0, 1280, 800}},
      {"no screen", true, std::nullopt},
  };
  for (const auto& c : cases) {
    ZoomBook book;
    // With the window hidden or no work area, the book returns Fallback and records no zoom.
    EXPECT_EQ(book.zoom(1, {0, 0, 400, 300}, c.visible, c.work).kind, ZoomStep::Kind::Fallback) << c.what;
    EXPECT_FALSE(book.zoomed(1)) << c.what;
  }
}

}  // namespace
}  // namespace quillet::windows::motion
