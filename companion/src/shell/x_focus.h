#pragma once
// The X server's own word on the keyboard focus. While a global hotkey's key
// grab lasts, GTK counts the focused window as inactive (the server reports
// the grab as a focus change); the input focus itself stays where it was.
#include <gtk/gtk.h>

namespace quillet::shell::x_focus {

// Whether the window, or a window inside it, holds the X input focus; false
// when it has no X window.
bool holds_input_focus(GtkWindow* window);

}  // namespace quillet::shell::x_focus
