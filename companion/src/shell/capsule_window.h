#pragma once
// The recording capsule's window ("pill"): a small borderless window that
// floats above every other window on every workspace, never takes the
// keyboard focus, and lets the desktop show through around a translucent
// strip drawn under its transparent page. Main thread.
#include "shell/program.h"
#include "windows/capsule.h"

#include <gtk/gtk.h>

#include <optional>

namespace quillet::shell::capsule_window {

// The capsule's window, built hidden with its page when there is none.
GtkWindow* build(Program& app);
// Keeps it above the others on every workspace and shows it in front
// without taking the focus.
void float_up(GtkWindow* window);
// Refits the strip to the window's size (and, without a compositing manager,
// the window's shape to the strip, since nothing would show through).
void fit_backdrop(GtkWindow* window);
// The window's outer frame in logical points (the desktop's coordinates):
// the one asked for just now, else the one last reported.
pill::Rect frame(GtkWindow* window);
// Moves the window's top-left corner to (x, y), in logical points.
void move(GtkWindow* window, double x, double y);
// Gives it `width` and the capsule's height, keeping its right and top
// edges; a shown capsule glides there unless the desktop asks for less motion.
void fit_frame(GtkWindow* window, double width);

}  // namespace quillet::shell::capsule_window
