#include "tray/icon.h"

#include <cairo.h>

#include <cstring>
#include <numbers>

namespace quillet::tray_icon {
namespace {

constexpr double kPi = std::numbers::pi;

// The mark in an 18-unit square: a note card with a speech tail at its
// lower left and a rectangular opening in its middle.
void mark_path(cairo_t* cr) {
  const double left = 1.5, top = 1.5, right = 16.5, bottom = 14.5, radius = 3;
  cairo_new_path(cr);
  cairo_arc(cr, left + radius, top + radius, radius, kPi, 1.5 * kPi);
  cairo_arc(cr, right - radius, top + radius, radius, 1.5 * kPi, 2 * kPi);
  cairo_arc(cr, right - radius, bottom - radius, radius, 0, 0.5 * kPi);
  cairo_line_to(cr, 8, bottom);
  cairo_line_to(cr, 4.5, 17.2);
  cairo_line_to(cr, 5, bottom);
  cairo_arc(cr, left + radius, bottom - radius, radius, 0.5 * kPi, kPi);
  cairo_close_path(cr);
  cairo_rectangle(cr, kOpeningX, kOpeningY, kOpeningWidth, kOpeningHeight);  // the opening (even-odd fill)
}

uint32_t unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  auto channel = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
  return (a << 24) | (channel((p >> 16) & 0xff) << 16) | (channel((p >> 8) & 0xff) << 8) | channel(p & 0xff);
}

}  // namespace

Rgb colour(Look look, Appearance appearance) {
  const bool dark = appearance == Appearance::Dark;
  switch (look) {
    case Look::Idle:
      return dark ? Rgb{1, 1, 1} : Rgb{0, 0, 0};
    case Look::Paused:
      return dark ? Rgb{1.0, 0.624, 0.039} : Rgb{1.0, 0.584, 0.0};  // the desktop's orange on a light ground
    case Look::Recording:
      return dark ? Rgb{1.0, 0.416, 0.341} : Rgb{0.91, 0.314, 0.247};
  }
  return {};
}

Image draw(Look look, Appearance appearance, int size) {
  Image image{size, std::vector<uint32_t>(static_cast<std::size_t>(size) * size)};
  if (size <= 0) return image;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / 18.0, size / 18.0);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);

  // The mark, then its colour laid over only the mark's own pixels.
  mark_path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  const Rgb c = colour(look, appearance);
  cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, 1);
  cairo_paint(cr);
  // The idle mark gets a thin ring of the other shade around it: the panel's
  // colour is not known to the program, and many panels are dark under a light
  // theme (and the other way round).
  if (look == Look::Idle) {
    const double ring = appearance == Appearance::Dark ? 0.0 : 1.0;  // the mark is white on a dark desktop
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    mark_path(cr);
    cairo_set_line_width(cr, 2.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgba(cr, ring, ring, ring, 1);
    cairo_stroke(cr);
  }
  // A coloured mark gets white behind it in its opening, so it reads on any panel.
  if (look != Look::Idle) {
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_rectangle(cr, kOpeningX, kOpeningY, kOpeningWidth, kOpeningHeight);
    cairo_fill(cr);
  }
  cairo_surface_flush(surface);

  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      uint32_t premultiplied = 0;
      std::memcpy(&premultiplied, data + y * stride + x * 4, 4);
      image.pixels[static_cast<std::size_t>(y) * size + x] = unpremultiply(premultiplied);
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace quillet::tray_icon
