#pragma once
// The tray icon's images, drawn with cairo: the program's mark in the panel's
// foreground colour while idle, in red while a meeting is recorded and in
// orange while it is paused, the coloured marks with white in their inner
// opening.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillet::tray_icon {

enum class Look : uint8_t { Idle, Recording, Paused };
enum class Appearance : uint8_t { Light, Dark, Unknown };

struct Rgb {
  double r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour of the mark for a look and the desktop's appearance. Idle is the
// panel's foreground: white on a dark desktop, black otherwise.
Rgb colour(Look look, Appearance appearance);

// A square image, rows top to bottom, each pixel 0xAARRGGBB, not premultiplied.
struct Image {
  int size = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * size + x]; }
};

// The mark drawn `size` pixels wide for the look and appearance.
Image draw(Look look, Appearance appearance, int size);

// The inner opening of the mark in an 18-unit square, from the top left.
inline constexpr double kOpeningX = 4.9, kOpeningY = 18.0 - 5.3 - 7.4, kOpeningWidth = 8.6, kOpeningHeight = 7.4;

}  // namespace quillet::tray_icon
