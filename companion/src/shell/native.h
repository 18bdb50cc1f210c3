#pragma once
// Window work that GTK's own requests do not express, done with the X
// server's window-manager conventions (EWMH): the once-per-process setup,
// presenting a window so that the window manager gives it the keyboard,
// handing the focus to another program's front window, and telling whether
// one of our windows is hidden under other programs' windows. Main thread.
// Without an X display (Wayland without XWayland) nothing is known of other
// programs' windows: no window counts as covered and the focus is not handed.
#include "shell/program.h"

#include <gtk/gtk.h>

#include <string>

namespace quillet::shell::native {

// The first window that reaches it installs the process-wide window
// behaviour (the animator forgets windows as they go); later calls do nothing.
void setup(GtkWindow* window);

// Brings the window forward, un-minimised, with the keyboard focus: the
// request carries the X server's time so that focus-stealing prevention
// counts it as the user's.
void present(GtkWindow* window);

// Activates the front-most ordinary window of another running program, when
// one of ours is active; whether the request went out.
bool hand_focus(Program& app);

// Whether the window is shown but every part of it lies under windows of
// other programs (those that are not fully transparent).
bool covered(GtkWindow* window);

// Pastes the clipboard into the focused web view of the program; nothing
// when none of its windows has the focus.
void paste_into_focus(Program& app);

}  // namespace quillet::shell::native
