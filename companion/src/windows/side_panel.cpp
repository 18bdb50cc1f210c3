/*
 * Maps the page's step names to steps and keeps the side panel's widths: `open` holds a grant as
 * pending, `go` spends it into the shared `grown` record, `shut` takes that record back, and
 * `widened` and `narrowed` move the frame's left edge by the width.
 */
#include "windows/side_panel.h"

#include "windows/kinds.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillet::windows::side {

std::optional<Step> step_named(std::string_view name) {
  if (name == "open") return Step::Open;
  if (name == "go") return Step::Go;
  if (name == "shut") return Step::Shut;
  if (name == "unveil") return Step::Unveil;
  return std::nullopt;
}

double Widths::open(double need, double room) {
  const double grant = room < 1 ? 0 : side_room(need, room);
  if (grant <= 0) {
    grown_.store(0);
    return 0;
  }
  pending_ = grant;
  return grant;
}

double Widths::go() {
  // Exchanging clears the pending width, so a second `go` with no `open` between returns 0 and
  // leaves `grown` as it was.
  const double taken = std::exchange(pending_, 0.0);
  if (taken > 0) grown_.store(taken);
  return std::max(taken, 0.0);
}

double Widths::shut(double need, bool full_screen) {
  // The record is left at 0, not NaN, so a second `shut` with no `go` between gives back nothing.
  const double recorded = grown_.exchange(0);
  const double width = std::isnan(recorded) ? round_points(std::max(need, 0.0)) : recorded;
  if (full_screen || width <= 0) return 0;
  return width;
}

Frame widened(const Frame& window, double width, std::optional<double> visible_left) {
  double x = window.x - width;
  if (visible_left) x = std::max(x, *visible_left);
  return {x, window.y, window.width + width, window.height};
}

Frame narrowed(const Frame& window, double width) {
  return {window.x + width, window.y, std::max(window.width - width, 1.0), window.height};
}

}  // namespace quillet::windows::side
