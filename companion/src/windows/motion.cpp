/*
 * Computes the eased timing of fades, glides and zooms, and keeps two mutex-guarded books of
 * per-window animation state. ease solves the curve's x for t and returns its y, and Course and
 * between turn that into interpolated frames. GlideBook keeps each window's target and end time,
 * so that a repeated request is kept rather than restarted. ZoomBook toggles a window between a
 * work area and its saved frame.
 */
#include "windows/motion.h"

#include <algorithm>
#include <cmath>

namespace quillet::windows::motion {
namespace {

// One coordinate of the curve's cubic Bézier at parameter s, for control
// values a and b (the end points are 0 and 1).
double bezier(double a, double b, double s) {
  const double r = 1 - s;
  // Bernstein form with the end values 0 and 1 folded in; bezier_slope below is its derivative in
  // s.
  return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

double bezier_slope(double a, double b, double s) {
  const double r = 1 - s;
  return 3 * r * r * a + 6 * r * s * (b - a) + 3 * s * s * (1 - b);
}

constexpr double kX1 = 0.2, kY1 = 0.8, kX2 = 0.2, kY2 = 1.0;

constexpr double kComposeFitSeconds = 0.16;
constexpr double kSettingsFitSeconds = 0.12;
constexpr double kNoteFitSeconds = 0.16;
constexpr double kNoteAskedFitSeconds = 0.2;

}  // namespace

double fade_seconds(double requested, bool reduce_motion) {
  return reduce_motion ? std::min(requested, kReducedFadeSeconds) : requested;
}

double zoom_seconds(double resize_time) { return std::clamp(resize_time, kZoomShortest, kZoomLongest); }

double ease(double t) {
  // NaN also lands here and gives 0.
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  // Find the parameter whose x is t: Newton's steps, then halving where
  // the slope is too flat for them.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(kX1, kX2, s) - t;
    if (std::abs(error) < 1e-7) return bezier(kY1, kY2, s);
    const double slope = bezier_slope(kX1, kX2, s);
    if (std::abs(slope) < 1e-6) break;
    // Clamping keeps Newton's steps inside the curve's parameter range.
    s = std::clamp(s - error / slope, 0.0, 1.0);
  }
  double low = 0, high = 1;
  s = t;
  for (int i = 0; i < 40; ++i) {
    const double x = bezier(kX1, kX2, s);
    if (std::abs(x - t) < 1e-7) break;
    (x < t ? low : high) = s;
    s = (low + high) / 2;
  }
  return bezier(kY1, kY2, s);
}

double Course::progress(Clock::time_point now) const {
  if (!(seconds > 0)) return 1;
  const double elapsed = std::chrono::duration<double>(now - start).count();
  // Example: seconds 0.2 with 0.1 elapsed gives ease(0.5); a now before start gives 0, and a late
  // one gives 1.
  return ease(elapsed / seconds);
}

bool Course::over(Clock::time_point now) const {
  return !(seconds > 0) || std::chrono::duration<double>(now - start).count() >= seconds;
}

double between(double from, double to, double progress) { return from + (to - from) * progress; }

Frame between(const Frame& from, const Frame& to, double progress) {
  return {between(from.x, to.x, progress), between(from.y, to.y, progress), between(from.width, to.width, progress),
          between(from.height, to.height, progress)};
}

bool same_target(const Frame& a, const Frame& b) {
  return std::abs(a.x - b.x) < kSameTarget && std::abs(a.y - b.y) < kSameTarget &&
         std::abs(a.width - b.width) < kSameTarget && std::abs(a.height - b.height) < kSameTarget;
}

FitMove compose_fit(double grow, bool visible, bool recently_shown, bool reduce_motion) {
  // The negated test makes a NaN grow mean no move as well.
  if (!(grow >= 1)) return {};
  return {true, visible && !recently_shown && !reduce_motion, kComposeFitSeconds};
}

FitMove settings_fit(double change, bool animate, bool hidden, bool reduce_motion) {
  if (!(std::abs(change) >= 1)) return {};
  return {true, animate && !hidden && !reduce_motion, kSettingsFitSeconds};
}

FitMove note_fit(bool visible, bool initial, std::optional<bool> animate, bool reduce_motion) {
  const bool asked = animate.value_or(false);
  // Example: a visible window at its initial size with animate unset takes its frame at once,
  // while the same window on a later resize glides for 0.16 seconds.
  const bool glides = visible && !reduce_motion && (asked || !initial);
  return {true, glides, asked ? kNoteAskedFitSeconds : kNoteFitSeconds};
}

GlideStep GlideBook::request(uint64_t window, const Frame& target, bool animate, double seconds,
                             Clock::time_point now) {
  std::lock_guard hold(lock_);
  // Expired glides are pruned first, so Keep and Snap only ever see a glide still running at now.
  std::erase_if(glides_, [now](const auto& entry) { return entry.second.end <= now; });
  auto running = glides_.find(window);
  if (!animate) {
    if (running == glides_.end()) return GlideStep::Set;
    glides_.erase(running);
    return GlideStep::Snap;
  }
  // A repeated request for nearly the same target leaves the running end time untouched instead of
  // restarting the clock.
  if (running != glides_.end() && same_target(running->second.target, target)) return GlideStep::Keep;
  // A length that no clock can add is taken as none: the glide ends at once.
  const double length = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 3600.0) : 0.0;
  const auto end = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(length));
  glides_[window] = Glide{target, end};
  return GlideStep::Animate;
}

std::optional<Frame> GlideBook::target(uint64_t window, Clock::time_point now) const {
  std::lock_guard hold(lock_);
  auto running = glides_.find(window);
  // An entry past its end counts as gone even before a request prunes it.
  if (running == glides_.end() || running->second.end <= now) return std::nullopt;
  return running->second.target;
}

void GlideBook::forget(uint64_t window) {
  std::lock_guard hold(lock_);
  glides_.erase(window);
}

ZoomStep ZoomBook::zoom(uint64_t window, const Frame& current, bool visible, const std::optional<Frame>& work_area) {
  std::lock_guard hold(lock_);
  // A hidden window falls back and leaves any saved frame in place.
  if (!visible) return {};
  if (auto saved = saved_.find(window); saved != saved_.end()) {
    const Frame back = saved->second;
    // Erasing the saved frame makes the next zoom grow the window again, so calls alternate
    // between the work area and the saved frame.
    saved_.erase(saved);
    return {ZoomStep::Kind::To, back};
  }
  if (!work_area) return {};
  saved_[window] = current;
  return {ZoomStep::Kind::To, *work_area};
}

bool ZoomBook::zoomed(uint64_t window) const {
  std::lock_guard hold(lock_);
  return saved_.contains(window);
}

void ZoomBook::forget(uint64_t window) {
  std::lock_guard hold(lock_);
  saved_.erase(window);
}

}  // namespace quillet::windows::motion
