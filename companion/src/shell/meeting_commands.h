#pragma once
// The page commands of the meeting-open operations.
#include "shell/program.h"

namespace quillet::shell::meeting_commands {

void register_all(Program& app);

}  // namespace quillet::shell::meeting_commands
