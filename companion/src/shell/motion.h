#pragma once
// The animator: fades of a window's opacity, glides of its frame and the
// zoom to the work area and back, all on the main thread, easing along the
// shared curve. The only ways a window's opacity or frame is animated.
// Opacity needs a compositing manager to be seen; without one the animator
// still runs its course, and `probe` tells where it stands.
#include "shell/program.h"
#include "windows/motion.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace quillet::shell::motion {

using Frame = quillet::windows::motion::Frame;
using Action = std::function<void()>;

// Whether the desktop asks for less motion (GtkSettings'
// gtk-enable-animations off), read anew at each call.
bool reduce_motion();

// Fades the window's opacity to `alpha` over `seconds` (at most 0.1 s under
// reduced motion), then runs `done`. A newer fade of the window takes over
// from where this one stands; the older one's action still runs then.
void fade(GtkWindow* window, double alpha, double seconds, Action done = {});
// The window `label` faded to `alpha` over 0.08 s, or set at once when not
// `animate`. From any thread: posted to the main thread from elsewhere; a
// window that is gone by then is left alone.
void fade_window(Program& app, const std::string& label, bool animate, double alpha);

// The window's frame: its position on the screen and its inner size.
Frame frame_of(GtkWindow* window);
// Moves and sizes the window to `target` over `seconds` when `animate`,
// else at once; `done` runs when the window stands at its target. A request
// for the target that the window already glides to changes nothing (and
// its `done` never runs); one without animation ends a running glide.
void glide(GtkWindow* window, const Frame& target, bool animate, double seconds, Action done = {});

// Zooms the window to its monitor's work area, or back to the exact frame it
// had before. A window that the window manager maximised is restored by it;
// a hidden window, or one whose monitor is unknown, it maximises.
void zoom(GtkWindow* window);
bool zoomed(GtkWindow* window);
// Drops what the animator keeps of a window that goes, so that a later
// window at the same address starts afresh.
void forget(GtkWindow* window);

// Where the animator stands with a window, for tests: the opacity it set
// last, and the fade and glide under way.
struct Probe {
  double alpha = 1;
  std::optional<double> fading_to;
  std::optional<Frame> gliding_to;
};
Probe probe(GtkWindow* window);

}  // namespace quillet::shell::motion
