#pragma once
// What the update install asks of the desktop before it installs on its own:
// a call under way, a window of the program on screen, the user's idle time.
#include "shell/program.h"
#include "updates/blockers.h"

namespace quillet::shell {

updates::DesktopState update_desktop(Program& app);

}  // namespace quillet::shell
