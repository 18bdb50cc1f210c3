#pragma once
// Fitting a window's frame to its page's content: each keeps the window's
// top edge where it is and glides when the window shows and the desktop
// allows motion. Main thread.
#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace quillet::shell::frame_steps {

// Grows the compose window to an inner height of `height`; never shrinks it,
// nor grows it by less than a point. No glide right after the window showed.
void compose(GtkWindow* window, double height, bool recently_shown);

// Fits the settings window's inner height to `height` (a change below a
// point leaves it); then, when it is still `hidden`, runs `first_show`.
void settings(GtkWindow* window, double height, bool animate, bool hidden, const std::function<void()>& first_show);

// Sets the note window's inner size, kept on its monitor's work area. A
// hidden window, or an initial size without `animate`, takes it at once.
void note(GtkWindow* window, double width, double height, bool initial, std::optional<bool> animate);

}  // namespace quillet::shell::frame_steps
