#pragma once
// The popover window ("popover"): built hidden at start-up and shown when
// the program is started a second time; closing it hides it.
#include "shell/app.h"

namespace quillet::shell::popover {

inline constexpr char kLabel[] = "popover";

// Builds the hidden popover window with its page. Main thread.
void prebuild(App& app);
// Shows and focuses the popover and tells its page. Main thread.
void show(App& app);
// Hides it and tells its page. Main thread.
void hide(App& app);

}  // namespace quillet::shell::popover
