#pragma once
// How windows move, free of any window system: the easing curve shared by
// fades and glides, how long a fade lasts when the user asked for less
// motion, where an animation stands at a given time, the book of running
// glides (a second request for the same target does not restart one) and
// the book of zoomed windows' earlier frames. The clock is always passed in.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace quillet::windows::motion {

using Clock = std::chrono::steady_clock;

// A window's frame in logical points, top-left origin.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// Fades last at most this long when the desktop asks for reduced motion.
inline constexpr double kReducedFadeSeconds = 0.1;
// A zoom lasts the window manager's resize time, kept within these bounds.
inline constexpr double kZoomShortest = 0.12;
inline constexpr double kZoomLongest = 0.28;
// Two glide targets closer than this in every value are the same target.
inline constexpr double kSameTarget = 0.5;

double fade_seconds(double requested, bool reduce_motion);
double zoom_seconds(double resize_time);

// The shared timing curve: a cubic Bézier from (0, 0) to (1, 1) through the
// control points (0.2, 0.8) and (0.2, 1.0): quick to start, long to settle.
// `t` and the answer lie in [0, 1].
double ease(double t);

// An animation from `start` lasting `seconds`: its eased progress at `now`
// (1 once it is over, and at once for a length of 0 or less).
struct Course {
  Clock::time_point start;
  double seconds = 0;
  double progress(Clock::time_point now) const;
  bool over(Clock::time_point now) const;
};

double between(double from, double to, double progress);
Frame between(const Frame& from, const Frame& to, double progress);
// Whether `a` and `b` differ by less than kSameTarget in each value.
bool same_target(const Frame& a, const Frame& b);

// How fitting a window's frame to its page's content moves it.
struct FitMove {
  bool moves = false;    // false: the frame stays as it is
  bool animate = false;  // glide, rather than take the frame at once
  double seconds = 0;
  bool operator==(const FitMove&) const = default;
};

// The compose window only grows, by a point or more; no glide while hidden,
// just after it showed or under reduced motion.
FitMove compose_fit(double grow, bool visible, bool recently_shown, bool reduce_motion);
// The settings window follows a change of a point or more either way; it
// glides when asked, shown and allowed.
FitMove settings_fit(double change, bool animate, bool hidden, bool reduce_motion);
// A note window's size: a shown window glides (longer when its page asked
// for the animation) unless it is its initial size without that ask.
FitMove note_fit(bool visible, bool initial, std::optional<bool> animate, bool reduce_motion);

// What a glide request comes to.
enum class GlideStep {
  Keep,     // the window already glides to (nearly) that target: nothing changes
  Animate,  // glide there over the requested time
  Snap,     // a glide was running: end it at once at the new target (a zero-length animation)
  Set,      // nothing ran: take the frame at once
};

// Running glides by window. One lock guards the book; entries whose end has
// passed are dropped at the next request.
class GlideBook {
 public:
  GlideStep request(uint64_t window, const Frame& target, bool animate, double seconds, Clock::time_point now);
  // The target of the window's running glide.
  std::optional<Frame> target(uint64_t window, Clock::time_point now) const;
  void forget(uint64_t window);

 private:
  struct Glide {
    Frame target;
    Clock::time_point end;
  };
  mutable std::mutex lock_;  // "glide lock"
  std::map<uint64_t, Glide> glides_;
};

// What a zoom request comes to.
struct ZoomStep {
  enum class Kind {
    Fallback,  // the window manager's own maximise or restore
    To,        // take `target`
  } kind = Kind::Fallback;
  Frame target;
};

// The frames that zoomed windows had before, by window.
class ZoomBook {
 public:
  // A visible window returns to its saved frame, or (with a work area) is
  // saved and grows to the work area; anything else falls back.
  ZoomStep zoom(uint64_t window, const Frame& current, bool visible, const std::optional<Frame>& work_area);
  bool zoomed(uint64_t window) const;
  void forget(uint64_t window);

 private:
  mutable std::mutex lock_;  // "zoom lock"
  std::map<uint64_t, Frame> saved_;
};

}  // namespace quillet::windows::motion
