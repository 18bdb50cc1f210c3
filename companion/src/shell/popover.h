#pragma once
// The popover window ("popover"): built hidden at start-up and shown when
// the program is started a second time; closing it hides it.
#include "shell/program.h"

namespace quillet::shell::popover {

inline constexpr char kLabel[] = "popover";

// Builds the hidden popover window with its page. Main thread.
void prebuild(Program& app);
// Shows and focuses the popover and tells its page. Main thread.
void show(Program& app);
// Hides it and tells its page. Main thread.
void hide(Program& app);

}  // namespace quillet::shell::popover
