#pragma once
// The commands whose work lies in the shell itself: the popover's reveal and
// hide, and the clipboard link probe.
#include "shell/program.h"

namespace quillet::shell::shell_commands {

void register_all(Program& app);

}  // namespace quillet::shell::shell_commands
