#include "tray/icon.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillet::tray_icon;

namespace {

constexpr int kSize = 36;  // two pixels per unit

// Whether `pixel` is opaque and within one step per channel of `c` (cairo
// turns a colour into bytes through 16 bits, which may round down).
testing::AssertionResult opaque(uint32_t pixel, const Rgb& c) {
  const double channels[] = {c.r, c.g, c.b};
  for (int i = 0; i < 3; ++i) {
    const long want = std::lround(channels[i] * 255), got = (pixel >> (16 - 8 * i)) & 0xff;
    if (std::abs(got - want) > 1) return testing::AssertionFailure() << std::hex << pixel;
  }
  if ((pixel >> 24) != 0xff) return testing::AssertionFailure() << std::hex << pixel << " is not opaque";
  return testing::AssertionSuccess();
}

// Pixels well inside the mark's body, its opening and the ground beside it.
struct Probe {
  int x, y;
};
constexpr Probe kBody{2 * 2 + 1, 2 * 8};       // left edge band of the card
constexpr Probe kOpening{2 * 9, 2 * 9};         // centre of the opening
constexpr Probe kGround{2 * 17 + 1, 2 * 17 + 1};  // lower right corner, outside the card

}  // namespace

TEST(TrayIcon, ColoursFollowTheLookAndTheAppearance) {
  struct Case {
    Look look;
    Appearance appearance;
    Rgb expected;
  };
  const Case cases[] = {
      {Look::Idle, Appearance::Light, {0, 0, 0}},
      {Look::Idle, Appearance::Dark, {1, 1, 1}},
      {Look::Idle, Appearance::Unknown, {0, 0, 0}},
      {Look::Recording, Appearance::Dark, {1.0, 0.416, 0.341}},
      {Look::Recording, Appearance::Light, {0.91, 0.314, 0.247}},
      {Look::Recording, Appearance::Unknown, {0.91, 0.314, 0.247}},
      {Look::Paused, Appearance::Dark, {1.0, 0.624, 0.039}},
      {Look::Paused, Appearance::Light, {1.0, 0.584, 0.0}},
      {Look::Paused, Appearance::Unknown, {1.0, 0.584, 0.0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colour(c.look, c.appearance), c.expected) << int(c.look) << " " << int(c.appearance);
    const Image image = draw(c.look, c.appearance, kSize);
    ASSERT_EQ(image.pixels.size(), size_t(kSize * kSize));
    EXPECT_TRUE(opaque(image.at(kBody.x, kBody.y), c.expected)) << int(c.look) << " " << int(c.appearance);
    EXPECT_EQ(image.at(kGround.x, kGround.y) >> 24, 0u) << "the ground stays transparent";
  }
}

TEST(TrayIcon, OnlyTheColouredMarksAreWhiteInTheirOpening) {
  EXPECT_EQ(draw(Look::Idle, Appearance::Light, kSize).at(kOpening.x, kOpening.y) >> 24, 0u);
  EXPECT_EQ(draw(Look::Idle, Appearance::Dark, kSize).at(kOpening.x, kOpening.y) >> 24, 0u);
  for (Look look : {Look::Recording, Look::Paused}) {
    const Image image = draw(look, Appearance::Dark, kSize);
    EXPECT_EQ(image.at(kOpening.x, kOpening.y), 0xffffffffu);
    // White is limited to the opening: the pixel just outside the card's right side is empty.
    EXPECT_EQ(image.at(kSize - 1, kSize / 2) >> 24, 0u);
  }
}

TEST(TrayIcon, DrawsAtAnySize) {
  for (int size : {18, 22, 44}) {
    const Image image = draw(Look::Recording, Appearance::Light, size);
    const int centre = size / 2;
    EXPECT_EQ(image.at(centre, centre), 0xffffffffu) << size;
    EXPECT_TRUE(opaque(image.at(size / 9, size / 2), colour(Look::Recording, Appearance::Light))) << size;
  }
  EXPECT_TRUE(draw(Look::Idle, Appearance::Light, 0).pixels.empty());
}
