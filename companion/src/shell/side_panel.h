#pragma once
// The popover's side panel on the window system: the popover widens to its
// left for a panel that its page draws and narrows back. While the web view
// changes width the page lays itself out again; a still image of the view
// (the veil) covers that until "unveil", "go", or 500 ms after it appeared.
// Main thread only.
#include "shell/program.h"

#include <functional>

namespace quillet::shell::side {

using Answer = std::function<void(double width)>;

// Grants room for `need` points and gives the web view its final width under
// a veil; answers the width granted (0 without room or without the popover).
void open(Program& app, double need, Answer answer);
// Lifts the veil and widens the popover by the width granted; without one
// the web view fills the window again.
void go(Program& app);
// Takes the veil away.
void lift();
// Whether a veil covers the web view.
bool veiled();
// Narrows the popover by `width` and lets the web view fill it again under a
// new veil; answers `width` (0 without the popover).
void shut(Program& app, double width, Answer answer);

// Whether the popover is full screen; the width free beside it on its
// screen's work area (infinite when it is on no screen).
bool full_screen(Program& app);
double screen_room(Program& app);

}  // namespace quillet::shell::side
